// Request entry points: record each request, apply its scripted fate, hand the data to the pipe or
// the driver, and record how it ended.
#include <cstddef>
#include <cstring>

#include "internal.h"

namespace zorbelt::sim {

using namespace detail;

// Memory from flash_dirty on is left as the caller supplied it, so a chip that should start erased
// needs zero-filled memory. The serial may be null, which leaves it empty.
void adapter_init(AdapterState& s, const char* serial) {
  // Everything but the flash: clearing 16 MiB would defeat a sparse mapping.
  std::memset(&s, 0, offsetof(AdapterState, flash_dirty));
  // The magic and layout go in after the memset, which would wipe them; adapter_is_initialised
  // checks both.
  s.system.magic = kStateMagic;
  s.system.layout = kStateLayout;
  if (serial != nullptr) {
    // Copies at most kSerialSize - 1 characters and cuts a longer serial, so the last byte keeps
    // the zero from the memset and terminates the string.
    for (uint32_t i = 0; i + 1 < kSerialSize && serial[i] != '\0'; ++i)
      s.system.serial[i] = serial[i];
  }
  s.flash.timing = kDefaultFlashTiming;
  // All-zero GPIO state is not the idle state: this sets the pull-ups and a matching last_inputs,
  // so the first edge check does not report a change that never happened.
  gpio_reset(s);
}

bool adapter_is_initialised(const AdapterState& s) {
  return s.system.magic == kStateMagic && s.system.layout == kStateLayout;
}

// Decides how the request will end but moves no data. The returned Fate is handed on to
// adapter_write, adapter_read or adapter_control, or to adapter_cancel or adapter_abort, and its
// seq ties them to the same record.
Fate adapter_begin(AdapterState& s, const Request& r) {
  Fate f{};
  f.seq = log_begin(s, r);
  f.kind = r.kind;
  // Snapshot that ends_in_error compares later: if pipe_reset has run in between, the counter
  // differs and the pending request is aborted.
  f.resets = s.pipe.resets;
  if (s.system.in_dfu) {
    // Off the bus: the system fails the call at once; no fault is used up.
    f.error = kErrorDeviceNotConnected;
    log_complete(s, f.seq, f.error, 0, Note::DeviceGone, nullptr);
    return f;
  }
  bool found = false;
  const Fault fault = fault_pop(s, r.kind, &found);
  if (found) {
    if (RequestRecord* rec = log_find(s, f.seq)) rec->faulted = 1;
    f.timing = fault.timing;
    f.flags = fault.flags;
    f.reply_class = fault.reply_class;
    f.delay_ms = fault.delay_ms;
    f.error = fault.error;
    f.max_count = fault.max_count;
  } else if (s.usb.speed != UsbSpeed::Instant) {
    // Only a request without a scripted fault gets USB timing, so a fault's own timing and delay
    // are not overwritten. At Instant speed the fate keeps its defaults.
    usb_schedule(s, r, f);
  }
  return f;
}

namespace {

// A request that ends without moving data: scripted error, the adapter is gone, or a driver
// reset came while the pipe request was pending.
bool ends_in_error(AdapterState& s, const Fate& f, Completion* c) {
  // Later checks override the scripted error: being in DFU wins over everything, then a pipe
  // reset. For example, a write begun at resets 4 and completed at 5 ends with
  // kErrorOperationAborted. Control requests are exempt from the reset check.
  uint32_t error = f.error;
  Note note = Note::None;
  if (s.system.in_dfu) {
    error = kErrorDeviceNotConnected;
    note = Note::DeviceGone;
  } else if (f.kind != RequestKind::Control && f.resets != s.pipe.resets) {
    error = kErrorOperationAborted;
  }
  if (error == 0) return false;
  // The record is closed here, so a caller that gets true returns at once and must not log again.
  log_complete(s, f.seq, error, 0, note, nullptr);
  *c = Completion{error, 0, 0, 0};
  return true;
}

// The limit can only shorten a transfer: with len 512, a max_count of 10 gives 10 and a max_count
// of 600 gives 512.
uint32_t limited(const Fate& f, uint32_t len) {
  return (f.flags & kFaultLimitCount) ? min_u32(len, f.max_count) : len;
}

}  // namespace

Completion adapter_write(AdapterState& s, const Fate& f, const uint8_t* data, uint32_t len,
                         uint64_t now_ns) {
  Completion c{};
  if (ends_in_error(s, f, &c)) return c;
  const bool was_on_bus = !s.system.in_dfu;
  // The firmware sees only the shortened length, so a 64-byte command limited to 10 bytes is not
  // taken as a packet.
  const PipeResult p = pipe_write(s, data, limited(f, len), now_ns);
  log_complete(s, f.seq, 0, p.count, p.note, nullptr);
  c.count = p.count;
  // True just for the write whose own command put the adapter into DFU; that write still succeeds,
  // and later requests fail.
  c.left_bus = was_on_bus && s.system.in_dfu;
  return c;
}

Completion adapter_read(AdapterState& s, const Fate& f, uint8_t* buf, uint32_t len,
                        uint64_t now_ns) {
  Completion c{};
  if (ends_in_error(s, f, &c)) return c;
  // A limit that does not shorten the read is no cut: max_count 64 with len 64 reads normally,
  // while 10 with len 64 makes pipe_read drop the rest of the reply or phase.
  const bool cut = (f.flags & kFaultLimitCount) != 0 && f.max_count < len;
  const PipeResult p = pipe_read(s, buf, limited(f, len), cut, now_ns);
  // Done before logging so that the record shows the bytes the host received. An empty read has no
  // first byte to replace.
  if ((f.flags & kFaultReplaceClass) && p.count > 0) buf[0] = f.reply_class;
  log_complete(s, f.seq, 0, p.count, p.note, buf);
  c.count = p.count;
  c.nothing_to_read = p.nothing_to_read;
  return c;
}

Completion adapter_control(AdapterState& s, const Fate& f, uint32_t code, uint8_t* out,
                           uint32_t out_len, uint64_t now_ns) {
  (void)now_ns;
  Completion c{};
  if (ends_in_error(s, f, &c)) return c;
  // The limit shrinks the output buffer the driver sees, so a version request limited below
  // kVersionSize fails with kErrorInsufficientBuffer instead of returning part of it.
  const ControlResult r = driver_control(s, code, out, limited(f, out_len));
  log_complete(s, f.seq, r.error, r.count, r.note, nullptr);
  c.error = r.error;
  c.count = r.count;
  return c;
}

// Returns true when the request outlives the cancel: its record stays open until a later
// completion. False means it has been aborted and logged here.
bool adapter_cancel(AdapterState& s, const Fate& f) {
  if (RequestRecord* rec = log_find(s, f.seq)) rec->cancelled = 1;
  if (f.timing == Timing::LateAfterCancel) return true;
  adapter_abort(s, f, kErrorOperationAborted);
  return false;
}

void adapter_abort(AdapterState& s, const Fate& f, uint32_t error) {
  usb_release(s, f);
  log_complete(s, f.seq, error, 0, Note::None, nullptr);
}

Completion adapter_write_now(AdapterState& s, const uint8_t* data, uint32_t len, uint64_t buf_addr,
                             uint64_t now_ns) {
  // Begins and completes in one call, so the fate's timing and delay_ms have no effect, while
  // scripted errors and count limits still apply.
  const Fate f = adapter_begin(s, Request{RequestKind::Write, len, 0, data, buf_addr, now_ns});
  return adapter_write(s, f, data, len, now_ns);
}

Completion adapter_read_now(AdapterState& s, uint8_t* buf, uint32_t len, uint64_t buf_addr,
                            uint64_t now_ns) {
  // No data is passed to the record yet, because the buffer is filled only by the read;
  // adapter_read logs the delivered bytes.
  const Fate f = adapter_begin(s, Request{RequestKind::Read, len, 0, nullptr, buf_addr, now_ns});
  return adapter_read(s, f, buf, len, now_ns);
}

Completion adapter_control_now(AdapterState& s, uint32_t code, uint8_t* out, uint32_t out_len,
                               uint64_t buf_addr, uint64_t now_ns) {
  const Fate f =
      adapter_begin(s, Request{RequestKind::Control, out_len, code, nullptr, buf_addr, now_ns});
  return adapter_control(s, f, code, out, out_len, now_ns);
}

const char* adapter_serial(const AdapterState& s) {
  return s.system.serial;
}

bool adapter_in_dfu(const AdapterState& s) {
  return s.system.in_dfu != 0;
}

uint16_t adapter_product_id(const AdapterState& s) {
  return s.system.in_dfu ? kProductIdDfu : kProductIdAdapter;
}

void adapter_return_from_dfu(AdapterState& s) {
  // A fresh boot of the firmware; the flash chip, the serial and the test's instruments survive.
  const Peripheral wired = s.spi.peripheral;
  const FlashTiming timing = s.flash.timing;
  const uint8_t sfdp_off = s.flash.sfdp_off;
  std::memset(&s.pipe, 0, sizeof s.pipe);
  std::memset(&s.spi, 0, sizeof s.spi);
  // Drops a busy period, the write enable latch and any half-sent command. The array lives in
  // flash_inv and flash_dirty, outside this struct, and keeps its data.
  std::memset(&s.flash, 0, sizeof s.flash);
  std::memset(&s.trigger, 0, sizeof s.trigger);
  std::memset(&s.buffer, 0, sizeof s.buffer);
  fifo_clear(s);
  s.spi.peripheral = wired;
  s.flash.timing = timing;
  s.flash.sfdp_off = sfdp_off;
  gpio_reset(s);
  s.system.in_dfu = 0;
}

}  // namespace zorbelt::sim
