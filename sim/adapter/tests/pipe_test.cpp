// Packet round trips per family, the pipe's state machine, driver requests and firmware update.
#include <cstring>

#include "fixture.h"

namespace zorbelt::sim::test {
namespace {

using Pipe = Model;

// Each family gets a set packet with a counting pattern as its record. The reply must hold the
// class byte, the same record from byte 1 on, and zeros to the end.
TEST_F(Pipe, SettingsRecordsComeBackAsSent) {
  struct Case {
    const char* name;
    uint8_t cls, set_op, get_op;
    uint32_t at, len;  // record in the set packet; in the reply it starts at 1
  } cases[] = {
      {"SPI", kClassSpi, kOpSpiSetConfig, kOpSpiGetConfig, 8, 12},
      {"GPIO (big-endian word)", kClassGpio, kOpGpioSetConfig, kOpGpioGetConfig, 8, 4},
      {"trigger", kClassTrigger, kOpTrigSetConfig, kOpTrigGetConfig, 8, 56},
  };
  for (const Case& c : cases) {
    Packet set;
    set.fill(0x55);  // the fill must not leak into the reply
    set[0] = c.cls, set[1] = c.set_op;
    for (uint32_t i = 0; i < c.len; ++i) set[c.at + i] = uint8_t(i + 1);
    EXPECT_EQ(send(set).count, 64u) << c.name;
    EXPECT_EQ(send(c.cls, c.get_op).count, 64u);
    const Packet r = reply();
    EXPECT_EQ(r[0], c.cls) << c.name;
    for (uint32_t i = 0; i < c.len; ++i) EXPECT_EQ(r[1 + i], i + 1) << c.name << " byte " << i;
    for (uint32_t i = 1 + c.len; i < 64; ++i) EXPECT_EQ(r[i], 0) << c.name << " byte " << i;
  }
  // The bytes 1, 2, 3, 4 form the word with the first as its most significant byte.
  EXPECT_EQ(gpio_config(s), 0x01020304u);
}

// Writes 300 bytes across the end of the 64 KiB buffer. From 0xFF00, 256 bytes reach 0xFFFF and
// the other 44 must be found at address 0.
TEST_F(Pipe, BufferBlocksAreByteAddressedAndWrap) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  Packet w = packet(kClassBuffer, kOpBufferWrite);
  // The length in bytes 4 and 5 is little-endian, while the address in bytes 8 and 9 is
  // big-endian.
  w[2] = 0x02, w[4] = 0x2C, w[5] = 0x01, w[8] = 0xFF, w[9] = 0x00;  // 300 bytes at 0xFF00
  send(w);
  EXPECT_EQ(write(data).count, 300u);
  uint8_t wrapped[44];
  buffer_peek(s, 0, wrapped, sizeof wrapped);
  EXPECT_EQ(0, std::memcmp(wrapped, data.data() + 256, 44)) << "past 0xFFFF it goes on at 0";

  // Same address and length as the write; only the operation changes.
  Packet r = w;
  r[1] = kOpBufferRead;
  send(r);
  Bytes back = read(100);  // a data phase may be read in parts
  // Asks for more than is left and gets the remaining 200 bytes, which ends the phase.
  const Bytes more = read(1000);
  back.insert(back.end(), more.begin(), more.end());
  EXPECT_EQ(back, data);
  Completion c{};
  EXPECT_TRUE(read(64, &c).empty());
  EXPECT_TRUE(c.nothing_to_read);
}

TEST_F(Pipe, LengthZeroHasNoDataPhase) {
  Packet w = packet(kClassBuffer, kOpBufferWrite);
  send(w);
  // The next write is a packet again, not data.
  send(kClassGpio, kOpGpioGetConfig);
  EXPECT_EQ(reply()[0], kClassGpio);
  Packet r = packet(kClassBuffer, kOpBufferRead);
  send(r);
  Completion c{};
  EXPECT_TRUE(read(64, &c).empty());
  EXPECT_TRUE(c.nothing_to_read);
}

// Replies queue up in order, and a read takes the oldest one, not the one for the latest command.
TEST_F(Pipe, UnreadReplyWaitsForTheNextRead) {
  const Packet set = [] {
    Packet p = packet(kClassGpio, kOpGpioSetConfig);
    // Sets only the top byte of the config word, so the direction bits stay zero and every line is
    // an input. That is why the input byte below reads 0xFF.
    p[8] = 0xC0;
    return p;
  }();
  send(set);
  send(kClassGpio, kOpGpioGetConfig);  // the caller timed out and never read this reply
  send(kClassGpio, kOpGpioRead);
  EXPECT_EQ(reply()[1], 0xC0) << "the late reply comes first";
  EXPECT_EQ(reply()[1], 0xFF) << "then the input byte";
  // Four replies fit in the queue, so the fifth command runs but its reply is dropped. The four
  // reads below then empty the queue.
  for (int i = 0; i < 5; ++i) send(kClassGpio, kOpGpioRead);
  EXPECT_EQ(request_log_at(s, request_log_size(s) - 1)->note, Note::ReplyDropped);
  for (int i = 0; i < 4; ++i) reply();
  Completion c{};
  read(64, &c);
  EXPECT_TRUE(c.nothing_to_read);
}

// A write of any length other than 64 is not a packet, and an unknown class or operation is not a
// command. Each still completes with its full count and no error, so only the log note shows that
// it was ignored.
TEST_F(Pipe, WritesThatAreNotCommandsAreCompletedAndIgnored) {
  struct Case {
    Bytes bytes;
    Note note;
  } cases[] = {
      {Bytes(10, 0x85), Note::NotAPacket},
      {Bytes(65, 0x85), Note::NotAPacket},
      {Bytes{}, Note::NotAPacket},
      {Bytes(64, 0x00), Note::UnknownCommand},
      {[] {
         Bytes b(64);
         // A known class with an operation it does not have, to reach the check inside the class
         // handler.
         b[0] = kClassGpio, b[1] = 0x7F;
         return b;
       }(),
       Note::UnknownCommand},
  };
  for (const Case& c : cases) {
    const Completion done = write(c.bytes);
    EXPECT_EQ(done.error, 0u);
    EXPECT_EQ(done.count, c.bytes.size());
    EXPECT_EQ(request_log_at(s, request_log_size(s) - 1)->note, c.note) << c.bytes.size();
  }
  // None of the ignored writes may have queued a reply, or the read below would get it first.
  EXPECT_EQ(s.pipe.reply_count, 0u);
  send(kClassGpio, kOpGpioRead);
  EXPECT_EQ(reply()[0], kClassGpio);
}

TEST_F(Pipe, DataPhaseOutOfStepUntilReset) {
  Packet w = packet(kClassBuffer, kOpBufferWrite);
  // Announces 100 bytes of data. The 64-byte packet sent next is swallowed, and 36 bytes are still
  // expected.
  w[4] = 100;
  send(w);
  // The firmware waits for 100 bytes: a packet now is taken as data.
  send(kClassGpio, kOpGpioRead);
  EXPECT_EQ(request_log_at(s, request_log_size(s) - 1)->note, Note::Data);
  EXPECT_EQ(s.pipe.reply_count, 0u);
  // Without the reset the next command would be taken as data too.
  EXPECT_EQ(control(kIoctlReset).error, 0u);
  send(kClassGpio, kOpGpioRead);
  EXPECT_EQ(reply()[0], kClassGpio);
  // A write longer than the rest of the phase completes; the excess is ignored.
  send(w);
  // The phase takes 100 of the 150 bytes and ends, so the following write is a packet again.
  EXPECT_EQ(write(Bytes(150, 1)).count, 150u);
  EXPECT_EQ(request_log_at(s, request_log_size(s) - 1)->note, Note::Excess);
  send(kClassGpio, kOpGpioRead);
  EXPECT_EQ(reply()[0], kClassGpio);
}

TEST_F(Pipe, ANewCommandEndsAnUnreadDataPhase) {
  Packet r = packet(kClassSpi, kOpSpiRead);
  // One command byte, the standard flash identification command, followed by a 100-byte read
  // phase.
  r[2] = 1, r[4] = 100, r[8] = 0x9F;
  send(r);
  EXPECT_EQ(read(1), Bytes{0xEF});
  // With 99 bytes still to come, the flash must stay selected between reads.
  EXPECT_TRUE(s.spi.selected);
  send(kClassGpio, kOpGpioRead);
  // The new command gives up the other 99 bytes and releases chip select before its own reply is
  // queued.
  EXPECT_FALSE(s.spi.selected);
  EXPECT_EQ(reply()[0], kClassGpio);
  Completion c{};
  read(64, &c);
  EXPECT_TRUE(c.nothing_to_read);
}

// A reset empties the reply queue but keeps the settings, unlike the restart after a firmware
// update, which loses them.
TEST_F(Pipe, ResetKeepsSettingsAndDropsPendingReplies) {
  Packet set = packet(kClassSpi, kOpSpiSetConfig);
  set[8] = 0x42;
  send(set);
  send(kClassSpi, kOpSpiGetConfig);
  EXPECT_EQ(control(kIoctlReset).error, 0u);
  Completion c{};
  read(64, &c);
  EXPECT_TRUE(c.nothing_to_read);
  send(kClassSpi, kOpSpiGetConfig);
  EXPECT_EQ(reply()[1], 0x42);
}

// A request that pends across a reset belongs to the exchange the reset abandoned: it moves
// nothing, so neither a late reply nor a late data write reaches the exchanges after it.
TEST_F(Pipe, ResetVoidsRequestsStillPending) {
  // Leaves a reply for the pending read to take, so the read would succeed if the reset did not
  // void it.
  send(kClassGpio, kOpGpioRead);
  const Fate late_read = adapter_begin(s, Request{RequestKind::Read, 64, 0, nullptr, 0, now});
  Packet w = packet(kClassBuffer, kOpBufferWrite);
  // Opens a 4-byte data phase at address 0x100, which the pending write would fill.
  w[4] = 4, w[8] = 0x01;
  send(w);
  const Bytes data(4, 0xD7);
  const Fate late_write = adapter_begin(s, Request{RequestKind::Write, 4, 0, data.data(), 0, now});
  EXPECT_EQ(control(kIoctlReset).error, 0u);

  Packet got{};
  const Completion r = adapter_read(s, late_read, got.data(), 64, now);
  EXPECT_EQ(r.error, kErrorOperationAborted);
  EXPECT_EQ(r.count, 0u);
  // The data is offered only after the reset, so it must be refused and not taken as a packet or
  // as data.
  const Completion w_done = adapter_write(s, late_write, data.data(), 4, now);
  EXPECT_EQ(w_done.error, kErrorOperationAborted);
  uint8_t buffer[4];
  buffer_peek(s, 0x100, buffer, 4);
  EXPECT_NE(buffer[0], 0xD7) << "a write from before the reset was taken as data";
  // After the reset the pipe is in step: a command's reply is the next read's.
  send(kClassSpi, kOpSpiGetConfig);
  // The GPIO reply queued before the reset must not turn up here.
  EXPECT_EQ(reply()[0], kClassSpi);
  Completion c{};
  read(64, &c);
  EXPECT_TRUE(c.nothing_to_read);
}

// Checks the three version records: text first, then zeros to byte 50, with nothing written beyond
// the record.
TEST_F(Pipe, VersionsArePrintableAndZeroPadded) {
  auto check_text = [](const uint8_t* p, const char* what) {
    uint32_t n = 0;
    // Stops at the first zero or at 50 bytes, since a record that fills its space has no
    // terminator.
    while (n < 50 && p[n] != 0) {
      EXPECT_TRUE(p[n] >= 0x20 && p[n] < 0x7F) << what;
      ++n;
    }
    EXPECT_GT(n, 8u) << what;
    for (uint32_t i = n; i < 50; ++i) EXPECT_EQ(p[i], 0) << what;
  };
  uint8_t drv[60];
  // The fill shows whether the driver writes past its 50 bytes into the larger buffer.
  std::memset(drv, 0xEE, sizeof drv);
  const Completion c = control(kIoctlGetVersion, drv, sizeof drv);
  EXPECT_EQ(c.error, 0u);
  EXPECT_EQ(c.count, 50u);
  check_text(drv, "driver");
  EXPECT_EQ(drv[50], 0xEE) << "exactly 50 bytes";
  // One byte too few is refused with an error; the record is not cut to fit.
  EXPECT_EQ(control(kIoctlGetVersion, drv, 49).error, kErrorInsufficientBuffer);

  for (uint8_t op : {kOpFirmwareVersion, kOpHardwareVersion}) {
    send(kClassSystem, op);
    const Packet r = reply();
    EXPECT_EQ(r[0], kClassSystem);
    check_text(r.data() + 1, "firmware");
    // The class byte and the record take up bytes 0 to 50, so the rest of the packet is padding.
    for (int i = 51; i < 64; ++i) EXPECT_EQ(r[size_t(i)], 0);
  }
  send(kClassSystem, kOpHardwareVersion);
  const Packet hw = reply();
  // The zero padding checked above ends the text, so strstr stops inside the packet.
  EXPECT_NE(std::strstr(reinterpret_cast<const char*>(hw.data() + 1), "A1B2C3D4"), nullptr);
  // A control code the driver does not know is an error, whereas an unknown firmware command
  // completes without one.
  EXPECT_EQ(control(0x220008).error, kErrorInvalidFunction);
}

// Entering update mode takes the adapter off the bus: requests fail but are still logged. After
// its return the settings are gone, while the flash contents and the serial are kept.
TEST_F(Pipe, FirmwareUpdateLeavesTheBusUntilBroughtBack) {
  Packet set = packet(kClassSpi, kOpSpiSetConfig);
  set[8] = 0x42;
  send(set);
  const uint8_t mark = 0x5A;
  flash_load(s, 0x100, &mark, 1);
  EXPECT_EQ(adapter_product_id(s), kProductIdAdapter);

  const Completion c = send(kClassSystem, kOpDfuMode);
  // The write that starts the update itself succeeds in full; left_bus is how the caller learns
  // that the device has gone.
  EXPECT_EQ(c.error, 0u);
  EXPECT_EQ(c.count, 64u);
  EXPECT_TRUE(c.left_bus);
  EXPECT_TRUE(adapter_in_dfu(s));
  EXPECT_EQ(adapter_product_id(s), kProductIdDfu);
  // Matches any request, so a request that used it up would end with error 31 and not with the
  // disconnect error.
  fault_push(s, fault_fail_now(FaultMatch::Any, 31));
  EXPECT_EQ(send(kClassGpio, kOpGpioRead).error, kErrorDeviceNotConnected);
  EXPECT_EQ(control(kIoctlGetFifoLeft).error, kErrorDeviceNotConnected);
  const RequestRecord* last = request_log_at(s, request_log_size(s) - 1);
  EXPECT_TRUE(last->completed);
  EXPECT_EQ(last->note, Note::DeviceGone);
  EXPECT_EQ(faults_queued(s), 1u) << "a request that never reached the adapter uses no fault";

  adapter_return_from_dfu(s);
  // The unused fault is still queued and would otherwise hit the next request.
  faults_clear(s);
  EXPECT_FALSE(adapter_in_dfu(s));
  EXPECT_EQ(adapter_product_id(s), kProductIdAdapter);
  send(kClassSpi, kOpSpiGetConfig);
  EXPECT_EQ(reply()[1], 0x00) << "a rebooted firmware forgot its settings";
  uint8_t v = 0;
  flash_peek(s, 0x100, &v, 1);
  EXPECT_EQ(v, mark);
  EXPECT_STREQ(adapter_serial(s), "A1B2C3D4");
  // Ordinary commands no longer report that the device left.
  EXPECT_FALSE(send(kClassGpio, kOpGpioRead).left_bus);
}

}  // namespace
}  // namespace zorbelt::sim::test
