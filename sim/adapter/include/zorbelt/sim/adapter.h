// The simulated adapter's request interface: what a transport calls for each WriteFile, ReadFile
// and DeviceIoControl on the adapter, and what it gets back. The model knows the packets; the
// transport knows handles, events and time-outs.
//
// Every request goes in two steps:
//   1. adapter_begin() records the request and pops its fate (a scripted fault, or "complete now").
//   2. When the request completes (at once for Timing::Now, later otherwise), adapter_write(),
//      adapter_read() or adapter_control() moves the data and gives the completion. A request that
//      ends without completing (cancelled, adapter unplugged) is closed with adapter_abort().
// A transport for Timing::Now:
//   Fate f = adapter_begin(s, {RequestKind::Write, len, 0, data, addr, now});
//   Completion c = adapter_write(s, f, data, len, now);   // c.error != 0: the call fails at once
//
// Protocol decisions where the packet layouts leave meaning open:
//  - A write is taken as a command packet unless a write data phase is due; then it is data, up to
//    the announced length (longer: the rest is ignored). Where a packet is due, a write of other
//    than 64 bytes, or a packet of unknown class/operation, completes and is ignored.
//  - Replies wait in a queue of kReplyQueueSize; a read takes the oldest whole (bytes beyond the
//    read's length are lost). A reply not read (the caller timed out) is still there for the next
//    read. With no reply queued, a read takes from the current read data phase; with nothing at
//    all it completes with 0 bytes and Completion::nothing_to_read set.
//  - A new command packet ends an unfinished read data phase (chip select is released).
//  - SPI: 0x82 0x10 selects, shifts out the n command bytes, and the read data phase clocks in
//    (MOSI 0xFF) until its length is done, then deselects; 0x82 0x11 likewise with the write data
//    phase (length 0: select, command bytes, deselect); 0x82 0x19 selects for the out data phase,
//    keeps the MISO bytes, deselects, and the next read(s) return them.
//  - Buffer: 64 KiB addressed in bytes; addresses wrap at the end (16-bit arithmetic).
//  - GPIO: bit i of the configuration word's low byte set makes input line i an output; the input
//    byte reads the first output byte on output lines and the test's pattern (default 0xFF, pulled
//    up) on the others. The second output byte drives lines that are not read back.
//  - Trigger: while on, a trigger_event() or any change of the input byte puts a capture record
//    (kCaptureSize bytes, see controls.h) into the driver's FIFO; a full FIFO drops and counts it.
//  - FIFO: a byte FIFO of kFifoSize; 0x220014 delivers min(waiting, output size) bytes, possibly
//    part of a record; 0x220018 returns the bytes waiting as its count; 0x22001C empties it and
//    zeroes the drop count.
//  - 0x22000C needs 50 bytes of output (else kErrorInsufficientBuffer). Unknown control codes end
//    with kErrorInvalidFunction. 0x220004 brings the pipe back in step, as a driver that resets
//    its pipes: it drops every reply waiting to be read, ends the data phases in progress (a
//    later write is a command packet again) and deselects the bus without running an
//    interrupted flash command; a pipe request still pending across it (a reply coming late, a
//    data write not yet taken) ends with kErrorOperationAborted, moving nothing. Settings,
//    buffer, flash and FIFO stay.
//  - Flash: JEDEC ID EF 40 18; status 0x05 (WIP bit 0, WEL bit 1); 0x06/0x04; read 0x03 and fast
//    read 0x0B (one dummy byte), 24-bit addresses wrapping at 16 MiB; page program 0x02 (latched,
//    wrapping in its page, ANDed in at deselect); erase 0x20/0xD8/0xC7/0x60. Program and erase
//    need WEL and exact framing, run at deselect, keep WIP set for FlashTiming, then clear WEL.
//    SFDP 0x5A (one dummy byte): header, and a basic parameter table with density, erase types
//    and typical times from FlashTiming (flash_set_sfdp(s, false): no SFDP). While busy only
//    0x05 is answered. Unknown opcodes are ignored; MISO idles at 0xFF.
//  - Timing: with adapter_set_usb() requests take the time of a USB bus (usb_timing.h).
//  - 0x8F 0x23: the write completes, then the adapter leaves the bus (Completion::left_bus); every
//    later request ends with kErrorDeviceNotConnected until adapter_return_from_dfu().
#pragma once

#include <cstdint>

#include "zorbelt/sim/faults.h"
#include "zorbelt/sim/protocol.h"
#include "zorbelt/sim/request_log.h"
#include "zorbelt/sim/state.h"
#include "zorbelt/sim/usb_timing.h"

namespace zorbelt::sim {

struct Request {
  RequestKind kind;
  uint32_t length;         // bytes to write or read; control: output buffer size
  uint32_t code;           // control code; 0 for pipe requests
  const uint8_t* written;  // write: the caller's bytes, recorded (first 64); else null
  uint64_t buf_addr;       // the caller's buffer address as the transport sees it (0: none)
  uint64_t now_ns;         // monotonic time of the call
};

// How a request ends, decided when it is issued. A transport may keep it in shared memory.
struct Fate {
  uint32_t seq;  // its number in the request record
  RequestKind kind;
  Timing timing;
  uint8_t flags;  // kFaultLimitCount, kFaultReplaceClass
  uint8_t reply_class;
  uint32_t delay_ms;  // Timing::After: from issue; Timing::LateAfterCancel: from the cancel
  uint32_t error;     // nonzero: ends with this error, moving nothing (Timing::Now: fails at once)
  uint32_t max_count;
  uint32_t resets;  // the pipe's reset count when it was issued
  uint64_t due_ns;  // Timing::At: when it completes, on the bus clock
};

// When a pending request issued at issued_ns completes by itself; UINT64_MAX: only by a cancel.
inline uint64_t fate_due_ns(const Fate& f, uint64_t issued_ns) {
  if (f.timing == Timing::After) return issued_ns + uint64_t{f.delay_ms} * 1'000'000;
  if (f.timing == Timing::At) return f.due_ns;
  return UINT64_MAX;
}

struct Completion {
  uint32_t error;           // 0 = success, else a Win32 error code
  uint32_t count;           // bytes moved (control: bytes returned)
  uint8_t left_bus;         // the adapter has just left the bus for firmware update
  uint8_t nothing_to_read;  // a read found nothing waiting; a real pipe would keep waiting
};

// Makes `s` a freshly plugged adapter with the given serial (at most 15 characters kept). The
// flash is left as it is: zero-filled memory gives an erased flash, reused memory keeps its data.
void adapter_init(AdapterState& s, const char* serial);
bool adapter_is_initialised(const AdapterState& s);

Fate adapter_begin(AdapterState& s, const Request& r);
Completion adapter_write(AdapterState& s, const Fate& f, const uint8_t* data, uint32_t len,
                         uint64_t now_ns);
Completion adapter_read(AdapterState& s, const Fate& f, uint8_t* buf, uint32_t len,
                        uint64_t now_ns);
Completion adapter_control(AdapterState& s, const Fate& f, uint32_t code, uint8_t* out,
                           uint32_t out_len, uint64_t now_ns);

// The caller cancelled the pending request. Returns true when it completes anyway
// (Timing::LateAfterCancel): call adapter_write/read/control delay_ms later and complete with
// that. Returns false when it ends now: it is recorded as aborted, complete it with
// kErrorOperationAborted and 0 bytes; for a read nothing was taken off the pipe.
bool adapter_cancel(AdapterState& s, const Fate& f);
// The pending request ends with `error` and moves nothing (e.g. the adapter was unplugged).
void adapter_abort(AdapterState& s, const Fate& f, uint32_t error);

// Both steps at once, ignoring the fate's timing (a pending fate completes now): for tests and
// benchmarks that drive the model directly.
Completion adapter_write_now(AdapterState& s, const uint8_t* data, uint32_t len, uint64_t buf_addr,
                             uint64_t now_ns);
Completion adapter_read_now(AdapterState& s, uint8_t* buf, uint32_t len, uint64_t buf_addr,
                            uint64_t now_ns);
Completion adapter_control_now(AdapterState& s, uint32_t code, uint8_t* out, uint32_t out_len,
                               uint64_t buf_addr, uint64_t now_ns);

}  // namespace zorbelt::sim
