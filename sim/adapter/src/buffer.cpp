// The adapter's 64 KiB data buffer, addressed in bytes; a block running past the end wraps to 0.
#include "internal.h"

namespace zorbelt::sim::detail {

// The length is little-endian at offset 4 and the address big-endian at offset 8: bytes 00 01 give
// a length of 256, bytes 12 34 an address of 0x1234.
Note buffer_command(AdapterState& s, const uint8_t* pkt) {
  const uint32_t len = le16(pkt + 4);
  const uint16_t addr = uint16_t(be16(pkt + 8));
  switch (pkt[1]) {
    case kOpBufferRead:
      s.pipe.buffer_addr = addr;
      if (len != 0) {
        s.pipe.in = InPhase::BufferReadData;
        s.pipe.in_remaining = len;
      }
      return Note::Command;
    case kOpBufferWrite:
      s.pipe.buffer_addr = addr;
      // A data phase of length zero must not start, or the next command packet would be swallowed
      // as data.
      if (len != 0) {
        s.pipe.out = OutPhase::BufferWriteData;
        s.pipe.out_remaining = len;
      }
      return Note::Command;
    default:
      return Note::UnknownCommand;
  }
}

void buffer_write_data(AdapterState& s, const uint8_t* data, uint32_t n) {
  buffer_load(s, s.pipe.buffer_addr, data, n);
  // The cast wraps the address like the buffer itself: 0xFFF0 + 0x20 gives 0x0010.
  s.pipe.buffer_addr = uint16_t(s.pipe.buffer_addr + n);
  // n must not exceed out_remaining, or the subtraction would wrap; pipe_write caps it.
  s.pipe.out_remaining -= n;
  if (s.pipe.out_remaining == 0) s.pipe.out = OutPhase::Packet;
}

void buffer_read_data(AdapterState& s, uint8_t* buf, uint32_t n) {
  buffer_peek(s, s.pipe.buffer_addr, buf, n);
  s.pipe.buffer_addr = uint16_t(s.pipe.buffer_addr + n);
  s.pipe.in_remaining -= n;
  // Ending the phase makes the next read report that there is nothing to read.
  if (s.pipe.in_remaining == 0) s.pipe.in = InPhase::None;
}

}  // namespace zorbelt::sim::detail

namespace zorbelt::sim {

void buffer_load(AdapterState& s, uint16_t addr, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) s.buffer[uint16_t(addr + i)] = data[i];
}

void buffer_peek(const AdapterState& s, uint16_t addr, uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = s.buffer[uint16_t(addr + i)];
}

}  // namespace zorbelt::sim
