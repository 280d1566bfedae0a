// Scripted faults and the request record.
#include <cstring>

#include "fixture.h"

namespace zorbelt::sim::test {
namespace {

using Faults = Model;

// The buffer address is an arbitrary number; the data itself is read through p.data(), so p must
// outlive the request.
Request write_req(const Packet& p, uint64_t now) {
  return Request{RequestKind::Write, 64, 0, p.data(), 0x1000, now};
}
Request read_req(uint32_t n, uint64_t now) {
  return Request{RequestKind::Read, n, 0, nullptr, 0x2000, now};
}

// A request takes the oldest queued fault that matches its kind and leaves the others in place.
// Here w1 passes over the read fault and takes the write failure, w2 passes over it again and
// takes the Any fault, r1 gets the read fault, and w3 finds the queue empty.
TEST_F(Faults, EachFaultGoesToTheNextMatchingRequestInOrder) {
  ASSERT_TRUE(fault_push(s, fault_pend(FaultMatch::Read, 30)));
  ASSERT_TRUE(fault_push(s, fault_fail_now(FaultMatch::Write, 1167)));
  ASSERT_TRUE(fault_push(s, fault_never(FaultMatch::Any)));
  const Packet p = packet(kClassGpio, kOpGpioRead);
  const Fate w1 = adapter_begin(s, write_req(p, now));
  const Fate w2 = adapter_begin(s, write_req(p, now));
  const Fate r1 = adapter_begin(s, read_req(64, now));
  const Fate w3 = adapter_begin(s, write_req(p, now));
  EXPECT_EQ(w1.error, 1167u);
  EXPECT_EQ(w2.timing, Timing::UntilCancel);
  EXPECT_EQ(r1.timing, Timing::After);
  EXPECT_EQ(r1.delay_ms, 30u);
  EXPECT_EQ(w3.timing, Timing::Now);
  EXPECT_EQ(w3.error, 0u);
  EXPECT_EQ(faults_queued(s), 0u);
  EXPECT_TRUE(request_log_find(s, w1.seq)->faulted);
  EXPECT_FALSE(request_log_find(s, w3.seq)->faulted);

  // The queue is empty at this point, so exactly kFaultQueueSize faults fit and the next one is
  // refused.
  for (uint32_t i = 0; i < kFaultQueueSize; ++i) EXPECT_TRUE(fault_push(s, Fault{}));
  EXPECT_FALSE(fault_push(s, Fault{}));
  faults_clear(s);
  EXPECT_EQ(faults_queued(s), 0u);
}

// A write that fails by fault must report no bytes and leave the output lines alone. Control
// requests take faults in the same way.
TEST_F(Faults, AFailedRequestNeverReachesTheFirmware) {
  fault_push(s, fault_fail_now(FaultMatch::Write, 31));
  Packet p = packet(kClassGpio, kOpGpioWrite);
  // Byte 8 is the first output byte, so 0xA5 would show up on output 0 if the packet got through.
  p[8] = 0xA5;
  const Completion c = send(p);
  EXPECT_EQ(c.error, 31u);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(gpio_output(s, 0), 0u);
  fault_push(s, fault_pend_then_fail(FaultMatch::Control, 5, 22));
  EXPECT_EQ(control(kIoctlReset).error, 22u);
  fault_push(s, fault_control_fail(1));
  EXPECT_EQ(control(kIoctlGetFifoLeft).error, 1u);
}

// Each case queues a fresh GPIO settings reply and reads it under one fault: cut to 3 bytes, cut
// to none, or complete with a different class byte.
TEST_F(Faults, ShortAndWrongClassReads) {
  struct Case {
    Fault fault;
    uint32_t count;
    uint8_t first;
  } cases[] = {
      {fault_short(FaultMatch::Read, 3), 3, kClassGpio},
      {fault_short(FaultMatch::Read, 0), 0, 0xEE},
      {fault_wrong_class(0x8E), 64, 0x8E},
  };
  for (const Case& c : cases) {
    send(kClassGpio, kOpGpioGetConfig);
    fault_push(s, c.fault);
    Packet r;
    // The fill marks bytes the read did not write, which is how the checks below tell untouched
    // memory from reply data.
    r.fill(0xEE);
    const Completion got = adapter_read_now(s, r.data(), 64, 0, now);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(r[0], c.first);
    // For a cut read this looks at the first byte past the count, such as r[3] after 3 bytes,
    // which must still hold the fill. For a full read it looks at byte 63, which is zero padding.
    EXPECT_EQ(r[c.count < 64 ? c.count : 63], c.count < 64 ? 0xEE : 0x00) << "moves no more";
    // The cut reply is over; nothing of it comes later.
    Completion after{};
    read(64, &after);
    EXPECT_TRUE(after.nothing_to_read);
  }
  // A short read ends a data phase as well.
  Packet b = packet(kClassBuffer, kOpBufferRead);
  // Asks for a 200-byte data phase from address 0.
  b[4] = 200;
  send(b);
  // The fault delivers 10 of the 200 bytes, and the other 190 are given up with the phase.
  fault_push(s, fault_short(FaultMatch::Read, 10));
  EXPECT_EQ(read(200).size(), 10u);
  Completion after{};
  read(200, &after);
  EXPECT_TRUE(after.nothing_to_read);
}

// A cancelled request normally takes nothing from the pipe. The late kind completes in spite of
// the cancel, and adapter_cancel tells the two apart by returning true for it.
TEST_F(Faults, CancelEndsAPendingRequestUnlessItLandsLate) {
  // This one reply stays queued while both reads in the loop are begun and cancelled, and it is
  // collected after the loop.
  send(kClassGpio, kOpGpioRead);
  for (const Fault& f : {fault_late_reply(200), fault_never(FaultMatch::Read)}) {
    fault_push(s, f);
    const Fate fate = adapter_begin(s, read_req(64, now));
    EXPECT_FALSE(adapter_cancel(s, fate));
    const RequestRecord* rec = request_log_find(s, fate.seq);
    EXPECT_TRUE(rec->cancelled && rec->completed);
    EXPECT_EQ(rec->error, kErrorOperationAborted);
  }
  EXPECT_EQ(reply()[0], kClassGpio) << "the cancelled reads took nothing off the pipe";

  send(kClassGpio, kOpGpioRead);
  fault_push(s, fault_late_after_cancel(FaultMatch::Read, 3));
  const Fate late = adapter_begin(s, read_req(64, now));
  EXPECT_EQ(late.timing, Timing::LateAfterCancel);
  EXPECT_TRUE(adapter_cancel(s, late));
  Packet r{};
  // Completes 3 ms after the start, the delay given to the fault, and still moves the whole reply.
  const Completion c = adapter_read(s, late, r.data(), 64, now + 3'000'000);
  EXPECT_EQ(c.count, 64u);
  EXPECT_EQ(r[0], kClassGpio);
  const RequestRecord* rec = request_log_find(s, late.seq);
  // The record keeps both facts: the cancel was asked for, yet the request ended without error and
  // with its full count.
  EXPECT_TRUE(rec->cancelled);
  EXPECT_EQ(rec->error, 0u);
  EXPECT_EQ(rec->count, 64u);

  const Fate gone = adapter_begin(s, read_req(64, now));
  // An abort stores the error it is given, unlike a cancel, which records kErrorOperationAborted.
  adapter_abort(s, gone, kErrorDeviceNotConnected);
  EXPECT_EQ(request_log_find(s, gone.seq)->error, kErrorDeviceNotConnected);
}

using Record = Model;

TEST_F(Record, HoldsWhatEachRequestAskedAndHowItEnded) {
  Packet p = packet(kClassSpi, kOpSpiSetConfig);
  // Each byte equals its own index, so the settings record, which starts at packet byte 8, begins
  // with the value 8. That is what the reply check further down looks for.
  for (int i = 2; i < 64; ++i) p[size_t(i)] = uint8_t(i);
  const Fate wf = adapter_begin(s, Request{RequestKind::Write, 64, 0, p.data(), 0xAB00, now});
  // The timeout is added by sequence number after the request has begun; until then the record
  // says it is not known.
  request_log_set_timeout(s, wf.seq, 0xFFFFFFFF);
  adapter_write(s, wf, p.data(), 64, now);
  send(kClassSpi, kOpSpiGetConfig);
  uint8_t buf[100];
  // Asks for 100 bytes but one reply packet holds 64, so the record must show the length asked and
  // the count moved as different numbers.
  adapter_read_now(s, buf, 100, 0xCD00, now + 1);
  uint8_t ver[50];
  control(kIoctlGetVersion, ver, 50);

  // The four are the settings write, the query write, the read and the control request, in that
  // order.
  ASSERT_EQ(request_log_size(s), 4u);
  const RequestRecord& w = *request_log_at(s, 0);
  EXPECT_EQ(w.seq, 1u);
  EXPECT_EQ(w.kind, RequestKind::Write);
  EXPECT_EQ(w.length, 64u);
  EXPECT_EQ(w.buf_addr, 0xAB00u);
  EXPECT_EQ(w.time_ns, now);
  EXPECT_TRUE(w.timeout_known);
  EXPECT_EQ(w.timeout_ms, 0xFFFFFFFFu);
  EXPECT_EQ(w.bytes_len, 64u);
  EXPECT_EQ(0, std::memcmp(w.bytes, p.data(), 64));
  EXPECT_TRUE(w.completed);
  EXPECT_EQ(w.note, Note::Command);
  EXPECT_FALSE(request_log_at(s, 1)->timeout_known);

  const RequestRecord& r = *request_log_at(s, 2);
  EXPECT_EQ(r.kind, RequestKind::Read);
  EXPECT_EQ(r.length, 100u);
  EXPECT_EQ(r.buf_addr, 0xCD00u);
  EXPECT_EQ(r.count, 64u);
  EXPECT_EQ(r.bytes_len, 64u);
  EXPECT_EQ(0, std::memcmp(r.bytes, buf, 64));
  EXPECT_EQ(r.bytes[1], 8u) << "the settings record as sent";

  const RequestRecord& c = *request_log_at(s, 3);
  EXPECT_EQ(c.kind, RequestKind::Control);
  EXPECT_EQ(c.code, kIoctlGetVersion);
  EXPECT_EQ(c.count, 50u);
  // An index one past the newest record gives null.
  EXPECT_EQ(request_log_at(s, 4), nullptr);
}

// The first send takes number 1 and is cleared away, so the loop uses 2 to n + 1. As n is the log
// size plus 10, the oldest record left is number 12, and number 11 has been overwritten.
TEST_F(Record, ClearAndOverwriteKeepNumbering) {
  send(kClassGpio, kOpGpioWrite);
  request_log_clear(s);
  EXPECT_EQ(request_log_size(s), 0u);
  EXPECT_EQ(request_log_find(s, 1), nullptr);
  const uint32_t n = kRequestLogSize + 10;
  for (uint32_t i = 0; i < n; ++i) send(kClassGpio, kOpGpioWrite);
  EXPECT_EQ(request_log_total(s), n + 1);
  EXPECT_EQ(request_log_size(s), kRequestLogSize);
  EXPECT_EQ(request_log_at(s, 0)->seq, n + 2 - kRequestLogSize);
  EXPECT_EQ(request_log_at(s, kRequestLogSize - 1)->seq, n + 1);
  EXPECT_EQ(request_log_find(s, n + 1 - kRequestLogSize), nullptr);
  // Unlike a clear, initialising the adapter starts the total again from zero.
  adapter_init(s, "B");
  EXPECT_EQ(request_log_total(s), 0u);
  EXPECT_EQ(request_log_size(s), 0u);
}

}  // namespace
}  // namespace zorbelt::sim::test
