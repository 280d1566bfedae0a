// GPIO lines, the trigger and the driver's capture FIFO.
#include "fixture.h"

namespace zorbelt::sim::test {
namespace {

using Lines = Model;

// The word goes out most significant byte first, so the direction bits, which are its low byte,
// land in p[11].
Packet gpio_config_packet(uint32_t word) {
  Packet p = packet(kClassGpio, kOpGpioSetConfig);
  p[8] = uint8_t(word >> 24), p[9] = uint8_t(word >> 16), p[10] = uint8_t(word >> 8);
  p[11] = uint8_t(word);
  return p;
}

Packet gpio_write_packet(uint8_t a, uint8_t b) {
  Packet p = packet(kClassGpio, kOpGpioWrite);
  p[8] = a, p[9] = b;
  return p;
}

// A set bit in the low config byte makes that line an output, which reads back the first output
// byte; the other lines read the pattern. With directions 0x0F, output 0xA5 and pattern 0x30, the
// low nibble gives 0x05 and the high one 0x30, so 0x35 is read.
TEST_F(Lines, InputByteFollowsOutputsOnOutputLinesAndThePatternElsewhere) {
  struct Case {
    uint32_t config;
    uint8_t out0, out1, pattern, expected;
  } cases[] = {
      {0x00000000, 0x00, 0x00, 0xFF, 0xFF},  // all inputs, pulled up
      {0x00000000, 0xAA, 0x00, 0x3C, 0x3C},
      {0x000000FF, 0xA5, 0x5A, 0x00, 0xA5},  // all outputs follow the first output byte
      {0x0000000F, 0xA5, 0xFF, 0x30, 0x35},  // low nibble out, high nibble in
      {0xFFFFFF00, 0xA5, 0xFF, 0x30, 0x30},  // only the low byte sets directions
  };
  for (const Case& c : cases) {
    send(gpio_config_packet(c.config));
    send(gpio_write_packet(c.out0, c.out1));
    gpio_set_pattern(s, c.pattern, now);
    send(kClassGpio, kOpGpioRead);
    EXPECT_EQ(reply()[1], c.expected) << std::hex << c.config;
    // Both output bytes are stored as written, whatever the directions are.
    EXPECT_EQ(gpio_output(s, 0), c.out0);
    EXPECT_EQ(gpio_output(s, 1), c.out1);
  }
}

TEST_F(Lines, CapturesOnlyWhileTheTriggerIsOn) {
  // With the trigger off, neither an event nor an edge may leave a record or use up a sequence
  // number; the first record below is still number 0.
  EXPECT_FALSE(trigger_event(s, now));
  gpio_set_pattern(s, 0x0F, now);
  EXPECT_EQ(fifo_waiting(s), 0u);

  send(kClassTrigger, kOpTrigOn);
  EXPECT_TRUE(trigger_is_on(s));
  // The odd nanoseconds show the rounding: 7,000,123,456 ns is stored as 7,000,123 us.
  EXPECT_TRUE(trigger_event(s, 7'000'123'456));
  gpio_set_pattern(s, 0x0F, now);  // no change, no edge
  gpio_set_pattern(s, 0x1F, 8'000'000'000);
  send(gpio_config_packet(0x01));  // line 0 becomes an output driving 0: an edge too
  EXPECT_EQ(fifo_waiting(s), 3 * kCaptureSize);

  uint8_t out[3 * kCaptureSize];
  const Completion c = control(kIoctlReadFifo, out, sizeof out);
  EXPECT_EQ(c.count, sizeof out);
  const Capture a = capture_decode(out), b = capture_decode(out + 16), d = capture_decode(out + 32);
  EXPECT_EQ(a.seq, 0u);
  EXPECT_EQ(a.time_us, 7'000'123u);
  EXPECT_EQ(a.inputs, 0x0F);
  EXPECT_EQ(a.cause, kCauseEvent);
  EXPECT_EQ(b.seq, 1u);
  EXPECT_EQ(b.inputs, 0x1F);
  EXPECT_EQ(b.cause, kCauseInputEdge);
  EXPECT_EQ(d.inputs, 0x1E);
  // The last two bytes of a record carry no field and stay zero.
  for (int i = 14; i < 16; ++i) EXPECT_EQ(out[i], 0);

  send(kClassTrigger, kOpTrigOff);
  EXPECT_FALSE(trigger_event(s, now));
  EXPECT_EQ(fifo_waiting(s), 0u);
}

TEST_F(Lines, FifoReadTakesAtMostTheBufferAndInitClears) {
  send(kClassTrigger, kOpTrigOn);
  for (uint64_t i = 0; i < 3; ++i) trigger_event(s, i * 1000);
  // The number of waiting bytes comes back as the request's count: three records of 16 make 48.
  EXPECT_EQ(control(kIoctlGetFifoLeft).count, 48u);
  uint8_t part[20], rest[100];
  // Takes record 0 and the first 4 bytes of record 1, leaving 28.
  EXPECT_EQ(control(kIoctlReadFifo, part, sizeof part).count, 20u);
  EXPECT_EQ(control(kIoctlGetFifoLeft).count, 28u);
  EXPECT_EQ(control(kIoctlReadFifo, rest, sizeof rest).count, 28u);
  // Byte FIFO: the second read goes on in the middle of the second record.
  uint8_t second[16];
  std::copy(part + 16, part + 20, second);
  // Joins the 12 remaining bytes of record 1 to the 4 already read. Record 2 then starts at rest +
  // 12.
  std::copy(rest, rest + 12, second + 4);
  EXPECT_EQ(capture_decode(second).seq, 1u);
  EXPECT_EQ(capture_decode(rest + 12).seq, 2u);
  EXPECT_EQ(control(kIoctlReadFifo, rest, sizeof rest).count, 0u);

  trigger_event(s, now);
  EXPECT_EQ(control(kIoctlInitFifo).error, 0u);
  EXPECT_EQ(control(kIoctlGetFifoLeft).count, 0u);
}

// The records that fit are numbered 0 to fits - 1, and the dropped one uses up the number fits.
// The capture made after the read is therefore fits + 1.
TEST_F(Lines, FullFifoDropsAndCounts) {
  send(kClassTrigger, kOpTrigOn);
  const uint32_t fits = kFifoSize / kCaptureSize;
  for (uint32_t i = 0; i < fits; ++i) ASSERT_TRUE(trigger_event(s, now));
  EXPECT_FALSE(trigger_event(s, now));
  EXPECT_EQ(fifo_dropped(s), 1u);
  EXPECT_EQ(fifo_waiting(s), kFifoSize);
  uint8_t one[kCaptureSize];
  // Frees the room of exactly one record, which the next event fills again.
  control(kIoctlReadFifo, one, sizeof one);
  EXPECT_TRUE(trigger_event(s, now));
  // The newest record is last in the FIFO; its number shows the gap.
  static uint8_t all[kFifoSize];
  // Reads across the end of the ring, because head has moved on by one record while the FIFO is
  // full.
  EXPECT_EQ(control(kIoctlReadFifo, all, kFifoSize).count, kFifoSize);
  EXPECT_EQ(capture_decode(all + kFifoSize - kCaptureSize).seq, fits + 1);
  // Clearing the FIFO resets the drop count along with the contents.
  control(kIoctlInitFifo);
  EXPECT_EQ(fifo_dropped(s), 0u);
}

}  // namespace
}  // namespace zorbelt::sim::test
