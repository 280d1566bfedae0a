// SPI commands of the firmware: settings record, and the three transfers framed by chip select.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim::detail {

namespace {

constexpr uint32_t kMaxCommandBytes = 56;  // offsets 8 to 63 of the packet

// Select and shift out the command bytes of a read or write.
void start_command(AdapterState& s, const uint8_t* pkt, uint64_t now_ns) {
  // pkt[2] can claim up to 255 bytes, but only 56 follow the header in a 64-byte packet. A count
  // of 200 therefore shifts out 56 and never reads past pkt.
  const uint32_t n = min_u32(pkt[2], kMaxCommandBytes);
  bus_select(s, now_ns);
  bus_exchange(s, pkt + 8, nullptr, n);
}

}  // namespace

Note spi_command(AdapterState& s, const uint8_t* pkt, uint64_t now_ns) {
  switch (pkt[1]) {
    case kOpSpiSetConfig:
      std::memcpy(s.spi.config, pkt + 8, kSpiConfigSize);
      return Note::Command;
    case kOpSpiGetConfig: {
      // Naming only the class byte zeroes the rest, so whatever follows the settings record in the
      // reply is zero.
      uint8_t reply[kPacketSize] = {kClassSpi};
      std::memcpy(reply + 1, s.spi.config, kSpiConfigSize);
      return pipe_queue_reply(s, reply) ? Note::Command : Note::ReplyDropped;
    }
    case kOpSpiRead: {
      start_command(s, pkt, now_ns);
      const uint32_t len = le32(pkt + 4);
      // With no data phase to follow, nothing later would raise chip select, so the exchange ends
      // here.
      if (len == 0) {
        bus_deselect(s, now_ns);
      } else {
        // Chip select stays active between requests; spi_read_data releases it once in_remaining
        // reaches zero.
        s.pipe.in = InPhase::SpiReadData;
        s.pipe.in_remaining = len;
      }
      return Note::Command;
    }
    case kOpSpiWrite: {
      start_command(s, pkt, now_ns);
      const uint32_t len = le32(pkt + 4);
      if (len == 0) {
        bus_deselect(s, now_ns);
      } else {
        s.pipe.out = OutPhase::SpiWriteData;
        s.pipe.out_remaining = len;
      }
      return Note::Command;
    }
    case kOpSpiTransfer: {
      // The length is 16 bits here, against 32 for read and write, and no command bytes are sent
      // from the packet.
      const uint32_t len = le16(pkt + 4);
      bus_select(s, now_ns);
      // out_remaining counts down to zero during the write phase, so the full length is kept apart
      // to size the read phase.
      s.pipe.transfer_len = len;
      s.pipe.transfer_pos = 0;
      if (len == 0) {
        bus_deselect(s, now_ns);
      } else {
        s.pipe.out = OutPhase::SpiTransferOut;
        s.pipe.out_remaining = len;
      }
      return Note::Command;
    }
    default:
      return Note::UnknownCommand;
  }
}

// The caller must keep n within out_remaining, because the unsigned subtraction would wrap and the
// phase would not end.
void spi_write_data(AdapterState& s, const uint8_t* data, uint32_t n, uint64_t now_ns) {
  bus_exchange(s, data, nullptr, n);
  s.pipe.out_remaining -= n;
  if (s.pipe.out_remaining == 0) {
    bus_deselect(s, now_ns);
    s.pipe.out = OutPhase::Packet;
  }
}

void spi_transfer_out(AdapterState& s, const uint8_t* data, uint32_t n, uint64_t now_ns) {
  bus_exchange(s, data, s.pipe.transfer_in + s.pipe.transfer_pos, n);
  s.pipe.transfer_pos += n;
  s.pipe.out_remaining -= n;
  if (s.pipe.out_remaining == 0) {
    // Full duplex is done on the wire; the bytes clocked in wait for the read phase.
    bus_deselect(s, now_ns);
    s.pipe.out = OutPhase::Packet;
    s.pipe.in = InPhase::SpiTransferIn;
    s.pipe.in_remaining = s.pipe.transfer_len;
    // Rewound so that the read phase hands out transfer_in from its first byte.
    s.pipe.transfer_pos = 0;
  }
}

void spi_read_data(AdapterState& s, uint8_t* buf, uint32_t n, uint64_t now_ns) {
  bus_clock_in(s, buf, n);
  s.pipe.in_remaining -= n;
  if (s.pipe.in_remaining == 0) spi_read_end(s, now_ns);
}

// Also fits a phase that is cut short, since it drops whatever in_remaining still holds.
void spi_read_end(AdapterState& s, uint64_t now_ns) {
  bus_deselect(s, now_ns);
  s.pipe.in = InPhase::None;
  s.pipe.in_remaining = 0;
}

}  // namespace zorbelt::sim::detail
