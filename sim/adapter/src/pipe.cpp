// The bulk pipe as the firmware sees it: which write is a packet and which is data, and what the
// next read delivers (queued replies first, then the current read data phase).
#include <cstring>

#include "internal.h"

namespace zorbelt::sim::detail {

namespace {

Note dispatch(AdapterState& s, const uint8_t* pkt, uint64_t now_ns) {
  switch (pkt[0]) {
    case kClassSpi:
      return spi_command(s, pkt, now_ns);
    case kClassGpio:
      return gpio_command(s, pkt, now_ns);
    case kClassBuffer:
      return buffer_command(s, pkt);
    case kClassTrigger:
      return trigger_command(s, pkt);
    case kClassSystem:
      return system_command(s, pkt);
    default:
      return Note::UnknownCommand;
  }
}

// A new command ends a read data phase nobody finished reading.
void end_in_phase(AdapterState& s, uint64_t now_ns) {
  if (s.pipe.in == InPhase::SpiReadData) spi_read_end(s, now_ns);
  s.pipe.in = InPhase::None;
  s.pipe.in_remaining = 0;
}

void write_data(AdapterState& s, const uint8_t* data, uint32_t n, uint64_t now_ns) {
  switch (s.pipe.out) {
    case OutPhase::SpiWriteData:
      spi_write_data(s, data, n, now_ns);
      break;
    case OutPhase::SpiTransferOut:
      spi_transfer_out(s, data, n, now_ns);
      break;
    case OutPhase::BufferWriteData:
      buffer_write_data(s, data, n);
      break;
    case OutPhase::Packet:
      break;
  }
}

void read_data(AdapterState& s, uint8_t* buf, uint32_t n, uint64_t now_ns) {
  switch (s.pipe.in) {
    case InPhase::SpiReadData:
      spi_read_data(s, buf, n, now_ns);
      break;
    case InPhase::SpiTransferIn:
      if (n > 0) std::memcpy(buf, s.pipe.transfer_in + s.pipe.transfer_pos, n);
      s.pipe.transfer_pos += n;
      s.pipe.in_remaining -= n;
      if (s.pipe.in_remaining == 0) s.pipe.in = InPhase::None;
      break;
    case InPhase::BufferReadData:
      buffer_read_data(s, buf, n);
      break;
    case InPhase::None:
      break;
  }
}

}  // namespace

PipeResult pipe_write(AdapterState& s, const uint8_t* data, uint32_t len, uint64_t now_ns) {
  if (s.pipe.out != OutPhase::Packet) {
    // The firmware cannot tell data from a packet: whatever comes is data until the phase is done.
    const uint32_t n = min_u32(len, s.pipe.out_remaining);
    write_data(s, data, n, now_ns);
    return PipeResult{len, n < len ? Note::Excess : Note::Data, false};
  }
  if (len != kPacketSize) return PipeResult{len, Note::NotAPacket, false};
  end_in_phase(s, now_ns);
  return PipeResult{len, dispatch(s, data, now_ns), false};
}

PipeResult pipe_read(AdapterState& s, uint8_t* buf, uint32_t len, bool cut, uint64_t now_ns) {
  PipeResult r{0, Note::Data, false};
  if (s.pipe.reply_count > 0) {
    // A reply goes out whole in one transfer; what does not fit the read is lost.
    const uint8_t* reply = s.pipe.replies[s.pipe.reply_head];
    r.count = min_u32(len, kPacketSize);
    if (r.count > 0) std::memcpy(buf, reply, r.count);
    if (len > 0 || cut) {
      s.pipe.reply_head = uint8_t((s.pipe.reply_head + 1) % kReplyQueueSize);
      --s.pipe.reply_count;
    }
    return r;
  }
  if (s.pipe.in == InPhase::None) return PipeResult{0, Note::NothingToRead, true};
  r.count = min_u32(len, s.pipe.in_remaining);
  read_data(s, buf, r.count, now_ns);
  if (cut) end_in_phase(s, now_ns);
  return r;
}

bool pipe_queue_reply(AdapterState& s, const uint8_t* reply) {
  if (s.pipe.reply_count == kReplyQueueSize) return false;
  const uint32_t tail = (s.pipe.reply_head + s.pipe.reply_count) % kReplyQueueSize;
  std::memcpy(s.pipe.replies[tail], reply, kPacketSize);
  ++s.pipe.reply_count;
  return true;
}

void pipe_reset(AdapterState& s) {
  ++s.pipe.resets;  // voids the pipe requests still pending
  bus_abort(s);
  s.pipe.out = OutPhase::Packet;
  s.pipe.in = InPhase::None;
  s.pipe.out_remaining = 0;
  s.pipe.in_remaining = 0;
  s.pipe.transfer_len = 0;
  s.pipe.transfer_pos = 0;
  s.pipe.reply_head = 0;
  s.pipe.reply_count = 0;
}

}  // namespace zorbelt::sim::detail
