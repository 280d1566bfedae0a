// USB full-speed time: the frame arithmetic on its own, and exchanges as the library makes them,
// each request issued when the one before it completed. All times are on the model's clock.
#include "zorbelt/sim/usb_timing.h"

#include "fixture.h"

namespace zorbelt::sim::test {
namespace {

constexpr uint64_t kMs = kUsbFrameNs;

TEST(UsbFrames, PacketsFillFramesInOrderBothDirectionsTogether) {
  struct Case {
    UsbFrames bus;
    uint64_t earliest;
    uint32_t packets;
    bool control;
    uint64_t last;
    uint32_t used_after;
  };
  const Case cases[] = {
      {{10, 0}, 10, 1, false, 10, 1},         // an idle bus: the frame it is issued in
      {{10, 18}, 10, 1, false, 10, 19},       // the last packet of a frame
      {{10, 18}, 10, 2, false, 11, 1},        // one too many spills over
      {{10, 19}, 10, 1, false, 11, 1},        // a full frame
      {{10, 5}, 12, 1, false, 12, 1},         // not before its earliest frame
      {{10, 0}, 11, 16384, false, 873, 6},    // 1 MiB: 862 full frames and 6 packets
      {{10, 19}, 20, 19 * 3, false, 22, 19},  // exactly three frames
      {{10, 1}, 10, 0, true, 11, 19},         // a control transfer takes a frame of its own
      {{10, 0}, 10, 0, true, 10, 19},         // ... which may be the current one, if empty
      {{10, 7}, 10, 32, false, 12, 1},        // the rest of its frame first, then whole ones
  };
  for (const Case& c : cases) {
    UsbFrames bus = c.bus;
    const uint64_t last =
        c.control ? usb_place_control(bus, c.earliest) : usb_place_bulk(bus, c.earliest, c.packets);
    EXPECT_EQ(last, c.last) << c.bus.frame << "/" << c.bus.used << " + " << c.packets;
    EXPECT_EQ(bus.frame, c.last);
    EXPECT_EQ(bus.used, c.used_after) << c.bus.frame << "/" << c.bus.used << " + " << c.packets;
  }
  EXPECT_EQ(usb_packets(0), 1u);  // a zero-length packet still takes its slot
  EXPECT_EQ(usb_packets(64), 1u);
  EXPECT_EQ(usb_packets(65), 2u);
  EXPECT_EQ(kFullSpeedBytesPerSecond, 1'216'000u);
}

class FullSpeed : public Model {
 protected:
  void SetUp() override {
    Model::SetUp();
    adapter_set_usb(s, UsbSpeed::FullSpeed);
  }

  // Issues the request at `now`, completes it when the model says, and moves `now` there.
  Completion exchange(RequestKind kind, uint8_t* data, uint32_t len, uint32_t code = 0) {
    const Fate f = adapter_begin(
        s, Request{kind, len, code, kind == RequestKind::Write ? data : nullptr, 0, now});
    EXPECT_EQ(f.timing, Timing::At);
    EXPECT_GT(f.due_ns, now);
    now = f.due_ns;
    if (kind == RequestKind::Write) return adapter_write(s, f, data, len, now);
    if (kind == RequestKind::Read) return adapter_read(s, f, data, len, now);
    return adapter_control(s, f, code, data, len, now);
  }
  Completion put(Packet p) { return exchange(RequestKind::Write, p.data(), 64); }
  Completion take(uint8_t* buf, uint32_t len) { return exchange(RequestKind::Read, buf, len); }
  static Packet spi_header(uint8_t op, uint32_t len, uint8_t opcode) {
    Packet p = packet(kClassSpi, op);
    p[2] = 1;
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(len >> (8 * i));
    p[8] = opcode;
    return p;
  }
};

TEST_F(FullSpeed, OffUntilSwitchedOnAndScriptedFaultsStillDecide) {
  auto plain = std::make_unique<AdapterState>();
  adapter_init(*plain, "PLAIN");
  EXPECT_EQ(adapter_usb(*plain), UsbSpeed::Instant);
  const Packet p = packet(kClassGpio, kOpGpioWrite);
  EXPECT_EQ(adapter_begin(*plain, Request{RequestKind::Write, 64, 0, p.data(), 0, now}).timing,
            Timing::Now);
  ASSERT_TRUE(fault_push(s, fault_pend(FaultMatch::Write, 7)));
  const Fate f = adapter_begin(s, Request{RequestKind::Write, 64, 0, p.data(), 0, now});
  EXPECT_EQ(f.timing, Timing::After);
  EXPECT_EQ(fate_due_ns(f, now), now + 7 * kMs);
}

TEST_F(FullSpeed, ARequestEndsWithItsFrameAndTheReplyComesInTheNext) {
  // The earliest and the latest moment of a frame give the same frames.
  for (const uint64_t offset : {uint64_t{0}, kMs - 1}) {
    const uint64_t frame = usb_frame_of(now) + 2;
    now = frame * kMs + offset;
    const uint64_t issued = now;
    ASSERT_EQ(put(packet(kClassGpio, kOpGpioWrite)).error, 0u);
    EXPECT_EQ(now, usb_frame_end_ns(frame)) << offset;

    ASSERT_EQ(put(packet(kClassGpio, kOpGpioRead)).error, 0u);
    EXPECT_EQ(now, usb_frame_end_ns(frame + 1)) << offset;
    Packet reply{};
    const Completion c = take(reply.data(), 64);
    EXPECT_EQ(c.count, 64u);
    EXPECT_EQ(reply[0], kClassGpio);
    EXPECT_EQ(now, usb_frame_end_ns(frame + 2)) << offset;
    // Write, then read with its reply: three frame ends, 2 to 3 ms.
    EXPECT_GE(now - issued, 2 * kMs);
    EXPECT_LE(now - issued, 3 * kMs);
  }
}

TEST_F(FullSpeed, AReplyWaitsForTheFrameAfterItsRequestEvenIfAskedAtOnce) {
  now = (usb_frame_of(now) + 1) * kMs;
  const uint64_t frame = usb_frame_of(now);
  Packet p = packet(kClassGpio, kOpGpioRead);
  const Fate w = adapter_begin(s, Request{RequestKind::Write, 64, 0, p.data(), 0, now});
  adapter_write(s, w, p.data(), 64, now);  // the adapter has it within the frame
  Packet reply{};
  const Fate r = adapter_begin(s, Request{RequestKind::Read, 64, 0, nullptr, 0, now + 1});
  EXPECT_EQ(r.due_ns, usb_frame_end_ns(frame + 1));
  EXPECT_EQ(adapter_read(s, r, reply.data(), 64, r.due_ns).count, 64u);
}

TEST_F(FullSpeed, OneMebibyteReadRunsAtTheBusLimitLessOneFrame) {
  constexpr uint32_t kMiB = 1u << 20;
  now = (usb_frame_of(now) + 1) * kMs;
  const uint64_t issued = now;
  ASSERT_EQ(put(spi_header(kOpSpiRead, kMiB, 0x03)).error, 0u);  // 3-byte address left zero
  Bytes data(kMiB);
  ASSERT_EQ(take(data.data(), kMiB).count, kMiB);
  EXPECT_EQ(data.front(), 0xFF);  // erased flash
  // One frame for the request, then 16384 packets at 19 a frame.
  EXPECT_EQ(now - issued, (1 + 863) * kMs);
  const double rate = double(kMiB) * 1e9 / double(now - issued);
  EXPECT_GT(rate, 0.95 * double(kFullSpeedBytesPerSecond));
  EXPECT_LT(rate, double(kFullSpeedBytesPerSecond));
}

TEST_F(FullSpeed, WritesShareFramesAndControlRequestsTakeOneEach) {
  now = (usb_frame_of(now) + 1) * kMs;
  const uint64_t frame = usb_frame_of(now);
  // 20 packets of data after the request: 19 in one frame, the last in the next.
  const uint32_t n = 19 * 64 + 1;
  ASSERT_EQ(put(spi_header(kOpSpiWrite, n, 0x00)).error, 0u);
  Bytes data(n, 0xA5);
  ASSERT_EQ(exchange(RequestKind::Write, data.data(), n).count, n);
  EXPECT_EQ(now, usb_frame_end_ns(frame + 2));

  ASSERT_EQ(exchange(RequestKind::Control, nullptr, 0, kIoctlGetFifoLeft).error, 0u);
  EXPECT_EQ(now, usb_frame_end_ns(frame + 3));
  // A control request issued in a frame that already carries bulk packets waits for the next.
  Packet p = packet(kClassGpio, kOpGpioWrite);
  const Fate w = adapter_begin(s, Request{RequestKind::Write, 64, 0, p.data(), 0, now});
  const Fate c =
      adapter_begin(s, Request{RequestKind::Control, 0, kIoctlInitFifo, nullptr, 0, now});
  EXPECT_EQ(w.due_ns, usb_frame_end_ns(frame + 4));
  EXPECT_EQ(c.due_ns, usb_frame_end_ns(frame + 5));
}

TEST_F(FullSpeed, ACancelledTransferGivesItsFramesBack) {
  now = (usb_frame_of(now) + 1) * kMs;
  const uint64_t frame = usb_frame_of(now);
  ASSERT_EQ(put(spi_header(kOpSpiRead, 1u << 20, 0x03)).error, 0u);
  const Fate big = adapter_begin(s, Request{RequestKind::Read, 1u << 20, 0, nullptr, 0, now});
  EXPECT_EQ(big.due_ns, usb_frame_end_ns(frame + 1 + 862));
  now += 20 * kMs;  // the caller's time-out
  EXPECT_FALSE(adapter_cancel(s, big));
  // The next request goes on the bus at once, not behind the 862 frames that were never used.
  ASSERT_EQ(put(packet(kClassGpio, kOpGpioWrite)).error, 0u);
  EXPECT_EQ(now, usb_frame_end_ns(frame + 21));
}

TEST_F(FullSpeed, AReadWithNothingToDeliverWaitsForItsCancel) {
  const Fate r = adapter_begin(s, Request{RequestKind::Read, 64, 0, nullptr, 0, now});
  EXPECT_EQ(r.timing, Timing::UntilCancel);
  EXPECT_EQ(fate_due_ns(r, now), UINT64_MAX);
  EXPECT_FALSE(adapter_cancel(s, r));
  EXPECT_TRUE(request_log_find(s, r.seq)->cancelled);
}

}  // namespace
}  // namespace zorbelt::sim::test
