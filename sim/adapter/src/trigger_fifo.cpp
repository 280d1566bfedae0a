// Trigger unit (firmware) and capture FIFO (driver): while the trigger is on, each trigger puts a
// capture record into a bounded byte FIFO; a full FIFO drops the capture and counts it.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim::detail {

// Switching the trigger on or off leaves the settings, the waiting records and the sequence number
// as they are.
Note trigger_command(AdapterState& s, const uint8_t* pkt) {
  switch (pkt[1]) {
    case kOpTrigSetConfig:
      std::memcpy(s.trigger.config, pkt + 8, kTrigConfigSize);
      return Note::Command;
    case kOpTrigGetConfig: {
      uint8_t reply[kPacketSize] = {kClassTrigger};
      std::memcpy(reply + 1, s.trigger.config, kTrigConfigSize);
      return pipe_queue_reply(s, reply) ? Note::Command : Note::ReplyDropped;
    }
    case kOpTrigOn:
      s.trigger.on = 1;
      return Note::Command;
    case kOpTrigOff:
      s.trigger.on = 0;
      return Note::Command;
    default:
      return Note::UnknownCommand;
  }
}

bool trigger_capture(AdapterState& s, uint8_t cause, uint64_t now_ns) {
  if (!s.trigger.on) return false;
  // The number is taken before the room check, so a dropped capture leaves a gap: with 5 dropped,
  // the reader sees 4 and then 6.
  const uint32_t seq = s.trigger.next_seq++;
  FifoState& q = s.fifo;
  // Partial reads can leave any byte count, so the room is compared with a whole record; a record
  // goes in complete or not at all.
  if (kFifoSize - q.count < kCaptureSize) {
    ++q.dropped;
    return false;
  }
  uint8_t rec[kCaptureSize] = {};
  const uint64_t us = now_ns / 1000u;
  for (int i = 0; i < 4; ++i) rec[i] = uint8_t(seq >> (8 * i));
  for (int i = 0; i < 8; ++i) rec[4 + i] = uint8_t(us >> (8 * i));
  rec[12] = gpio_inputs(s);
  rec[13] = cause;
  // The write position is derived from head and count, and the modulo lets a record run over the
  // end of the array.
  for (uint32_t i = 0; i < kCaptureSize; ++i) q.bytes[(q.head + q.count + i) % kFifoSize] = rec[i];
  q.count += kCaptureSize;
  return true;
}

// The caller must keep n within count, otherwise stale bytes are returned and count wraps below
// zero.
void fifo_read(AdapterState& s, uint8_t* out, uint32_t n) {
  FifoState& q = s.fifo;
  for (uint32_t i = 0; i < n; ++i) out[i] = q.bytes[(q.head + i) % kFifoSize];
  q.head = (q.head + n) % kFifoSize;
  q.count -= n;
}

// next_seq is not touched, so numbering goes on across a clear.
void fifo_clear(AdapterState& s) {
  s.fifo.head = 0;
  s.fifo.count = 0;
  s.fifo.dropped = 0;
}

}  // namespace zorbelt::sim::detail

namespace zorbelt::sim {

Capture capture_decode(const uint8_t* r) {
  // The fields must start at zero because the bytes are ORed in.
  Capture c{};
  for (int i = 0; i < 4; ++i) c.seq |= uint32_t(r[i]) << (8 * i);
  for (int i = 0; i < 8; ++i) c.time_us |= uint64_t(r[4 + i]) << (8 * i);
  c.inputs = r[12];
  c.cause = r[13];
  return c;
}

bool trigger_event(AdapterState& s, uint64_t now_ns) {
  return detail::trigger_capture(s, kCauseEvent, now_ns);
}

bool trigger_is_on(const AdapterState& s) {
  return s.trigger.on != 0;
}
uint32_t fifo_waiting(const AdapterState& s) {
  return s.fifo.count;
}
uint32_t fifo_dropped(const AdapterState& s) {
  return s.fifo.dropped;
}

}  // namespace zorbelt::sim
