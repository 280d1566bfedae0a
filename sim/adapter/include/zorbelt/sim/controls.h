// What tests (and the simulated bus) do to an adapter from outside its pipe: swap the SPI
// peripheral, load or inspect the flash and buffer, drive the input lines, fire the trigger,
// follow the firmware-update round trip.
#pragma once

#include <cstdint>

#include "zorbelt/sim/state.h"

namespace zorbelt::sim {

// SPI bus.
void adapter_set_peripheral(AdapterState& s, Peripheral p);
Peripheral adapter_peripheral(const AdapterState& s);
void flash_set_timing(AdapterState& s, const FlashTiming& t);
void flash_set_sfdp(AdapterState& s, bool answers);  // answers by default
// Direct access to the flash array (no program rules, no busy time); addresses wrap at 16 MiB.
void flash_load(AdapterState& s, uint32_t addr, const uint8_t* data, uint32_t n);
void flash_peek(const AdapterState& s, uint32_t addr, uint8_t* out, uint32_t n);
inline constexpr uint8_t kFlashJedecId[3] = {0xEF, 0x40, 0x18};
inline constexpr uint8_t kFlashStatusWip = 0x01;
inline constexpr uint8_t kFlashStatusWel = 0x02;
// Status register as the flash would report it at now_ns.
uint8_t flash_status(AdapterState& s, uint64_t now_ns);

// Buffer, addresses wrapping at 64 KiB.
void buffer_load(AdapterState& s, uint16_t addr, const uint8_t* data, uint32_t n);
void buffer_peek(const AdapterState& s, uint16_t addr, uint8_t* out, uint32_t n);

// GPIO.
uint32_t gpio_config(const AdapterState& s);
uint8_t gpio_output(const AdapterState& s, int which);  // 0 or 1
// Drives the pattern on the lines that are inputs; an input change fires the trigger.
void gpio_set_pattern(AdapterState& s, uint8_t pattern, uint64_t now_ns);
uint8_t gpio_inputs(const AdapterState& s);

// Trigger and FIFO. A capture record, little-endian fields:
//   0..3 sequence number (from 0, counting every trigger while on, dropped ones included)
//   4..11 time in microseconds (now_ns / 1000)
//   12 input byte at the trigger, 13 cause (kCauseEvent, kCauseInputEdge), 14..15 zero
inline constexpr uint32_t kCaptureSize = 16;
inline constexpr uint8_t kCauseEvent = 1;
inline constexpr uint8_t kCauseInputEdge = 2;
struct Capture {
  uint32_t seq;
  uint64_t time_us;
  uint8_t inputs;
  uint8_t cause;
};
Capture capture_decode(const uint8_t* record);
// Fires the trigger; returns true when a capture went into the FIFO (trigger on, room left).
bool trigger_event(AdapterState& s, uint64_t now_ns);
bool trigger_is_on(const AdapterState& s);
uint32_t fifo_waiting(const AdapterState& s);
uint32_t fifo_dropped(const AdapterState& s);

// The serial the adapter was initialised with, zero-terminated.
const char* adapter_serial(const AdapterState& s);

// Firmware update. While in_dfu the adapter is off the bus and a device with kProductIdDfu is on.
bool adapter_in_dfu(const AdapterState& s);
uint16_t adapter_product_id(const AdapterState& s);
// The update is over: the adapter comes back as freshly powered (pipe, SPI, GPIO and trigger
// settings, buffer and FIFO cleared), keeping its serial, flash, request record and fault queue.
void adapter_return_from_dfu(AdapterState& s);

}  // namespace zorbelt::sim
