// Functions the model's files share; not part of the interface transports and tests use.
#pragma once

#include <cstdint>

#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt::sim::detail {

inline uint32_t le16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t le32(const uint8_t* p) {
  return le16(p) | le16(p + 2) << 16;
}
inline uint32_t be16(const uint8_t* p) {
  return uint32_t(p[0]) << 8 | p[1];
}
inline uint32_t be32(const uint8_t* p) {
  return be16(p) << 16 | be16(p + 2);
}
inline uint32_t min_u32(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

// Pipe: the state machine between the bulk requests and the firmware's commands.
struct PipeResult {
  uint32_t count;
  Note note;
  bool nothing_to_read;
};
PipeResult pipe_write(AdapterState& s, const uint8_t* data, uint32_t len, uint64_t now_ns);
// cut: the transfer ends after this read (a short-read fault): the rest of the reply or data
// phase is not delivered later.
PipeResult pipe_read(AdapterState& s, uint8_t* buf, uint32_t len, bool cut, uint64_t now_ns);
void pipe_reset(AdapterState& s);
// Queues a 64-byte reply; false when the queue is full and the reply is lost.
bool pipe_queue_reply(AdapterState& s, const uint8_t* reply);

// Command handlers, one per class; each takes a 64-byte packet.
Note spi_command(AdapterState& s, const uint8_t* pkt, uint64_t now_ns);
Note gpio_command(AdapterState& s, const uint8_t* pkt, uint64_t now_ns);
Note buffer_command(AdapterState& s, const uint8_t* pkt);
Note trigger_command(AdapterState& s, const uint8_t* pkt);
Note system_command(AdapterState& s, const uint8_t* pkt);

// Data phases.
void spi_write_data(AdapterState& s, const uint8_t* data, uint32_t n, uint64_t now_ns);
void spi_transfer_out(AdapterState& s, const uint8_t* data, uint32_t n, uint64_t now_ns);
void spi_read_data(AdapterState& s, uint8_t* buf, uint32_t n, uint64_t now_ns);
void spi_read_end(AdapterState& s, uint64_t now_ns);
void buffer_write_data(AdapterState& s, const uint8_t* data, uint32_t n);
void buffer_read_data(AdapterState& s, uint8_t* buf, uint32_t n);

// SPI bus: chip select and byte exchange with whichever peripheral is fitted.
void bus_select(AdapterState& s, uint64_t now_ns);
void bus_exchange(AdapterState& s, const uint8_t* mosi, uint8_t* miso,
                  uint32_t n);                                  // miso may be null
void bus_clock_in(AdapterState& s, uint8_t* miso, uint32_t n);  // MOSI 0xFF
void bus_deselect(AdapterState& s, uint64_t now_ns);
void bus_abort(AdapterState& s);  // releases chip select without completing a flash command

// The 25-series flash behind the bus.
void flash_select(AdapterState& s, uint64_t now_ns);
uint8_t flash_exchange(AdapterState& s, uint8_t mosi);
void flash_clock_in(AdapterState& s, uint8_t* miso, uint32_t n);
void flash_deselect(AdapterState& s, uint64_t now_ns);
void flash_abort(AdapterState& s);
uint8_t sfdp_byte(const FlashTiming& t, uint32_t addr);  // 0xFF beyond the table

// GPIO and trigger.
void gpio_reset(AdapterState& s);
void gpio_check_edge(AdapterState& s, uint64_t now_ns);
bool trigger_capture(AdapterState& s, uint8_t cause, uint64_t now_ns);

// Driver side.
struct ControlResult {
  uint32_t error;
  uint32_t count;
  Note note;
};
ControlResult driver_control(AdapterState& s, uint32_t code, uint8_t* out, uint32_t out_len);
void fifo_read(AdapterState& s, uint8_t* out, uint32_t n);
void fifo_clear(AdapterState& s);
void driver_version(uint8_t* out50);
void firmware_version(const AdapterState& s, uint8_t op, uint8_t* out50);

// USB timing: places an unfaulted request into frames and sets its fate to complete there.
void usb_schedule(AdapterState& s, const Request& r, Fate& f);
// A request ended without completing: the bus no longer carries its packets.
void usb_release(AdapterState& s, const Fate& f);

// Faults and the request record.
Fault fault_pop(AdapterState& s, RequestKind kind, bool* found);
uint32_t log_begin(AdapterState& s, const Request& r);
RequestRecord* log_find(AdapterState& s, uint32_t seq);
void log_complete(AdapterState& s, uint32_t seq, uint32_t error, uint32_t count, Note note,
                  const uint8_t* delivered);

}  // namespace zorbelt::sim::detail
