// Host stand-in: CreateFileA on the simulated bus's interface paths and the overlapped requests
// on the handles it gives (see file_io.h). The path of a request that completes inside its call
// allocates nothing: benchmarks compare the library with these calls.
#include "file_io.h"

#include <atomic>
#include <mutex>

#include "device_requests.h"
#include "driver_answers.h"
#include "kernel_objects.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/protocol.h"

namespace zorbelt::host {
namespace {

// Turns Win32 file calls into requests on the simulated adapter. CreateFileA puts a Device owning
// a bus open into the handle table; writes, reads and control requests all go through issue, which
// asks the model for a Fate under the bus lock and either finishes there or hands a PendingRequest
// to add_pending. From then on the OVERLAPPED record carries the state: Internal stays
// STATUS_PENDING until publish stores the final status, which GetOverlappedResult or a synchronous
// call reads back.
constexpr DWORD kSecurityFlags = 0x001F0000u;  // SECURITY_SQOS_PRESENT and the levels
// The security part is 0x00100000 | 0x00080000 | 0x00040000 | 0x00030000 = 0x001F0000, so any mix
// of the SECURITY_ constants passes the check in CreateFileA.
constexpr DWORD kKnownFlags = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | kSecurityFlags;

// Allocated once and not deleted, so calls made while static objects are being destroyed at exit
// still find it.
std::mutex& last_call_mutex() {
  static std::mutex* const instance = new std::mutex;
  return *instance;
}
// Use the reference only with last_call_mutex held.
CreateFileCall& last_call() {
  static CreateFileCall* const instance = new CreateFileCall;
  return *instance;
}

// Needs the bus lock, which issue holds around the call.
sim::Completion complete_now(sim::AdapterState& s, const sim::Fate& f, sim::RequestKind kind,
                             const void* data, void* buffer, DWORD length, DWORD code,
                             std::uint64_t now) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  sim::Completion c{};
  switch (kind) {
    case sim::RequestKind::Write:
      c = sim::adapter_write(s, f, static_cast<const std::uint8_t*>(data), length, now);
      break;
    case sim::RequestKind::Read:
      c = sim::adapter_read(s, f, out, length, now);
      break;
    case sim::RequestKind::Control:
      c = sim::adapter_control(s, f, code, out, length, now);
      break;
  }
  // Runs before issue reads the error and count, since the hook may change them. For a write `out`
  // is null, as WriteFile passes no buffer.
  driver_answer_completed(s, f, out, length, c);
  return c;
}

// One request of any kind on `handle`: data is what a write sends, buffer where a read or a
// control request puts its output.
BOOL issue(sim::RequestKind kind, HANDLE handle, const void* data, void* buffer, DWORD length,
           DWORD code, LPDWORD count, LPOVERLAPPED overlapped) {
  // The shared_ptr keeps the Device alive for the whole call, even if another thread closes the
  // handle meanwhile.
  std::shared_ptr<Device> device = handle_lookup_as<Device>(handle);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A write or read that later fails or goes pending thus reports 0; for a control request *count
  // is written only on success.
  if (count != nullptr && kind != sim::RequestKind::Control) *count = 0;
  // Without a caller's record, a pending request would keep a pointer to `own` below after this
  // call had returned.
  if (device->overlapped && overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  OVERLAPPED own{};  // for a synchronous request given no record
  OVERLAPPED* record = overlapped != nullptr ? overlapped : &own;
  std::shared_ptr<Waitable> event;
  if (overlapped != nullptr && overlapped->hEvent != nullptr) {
    event = handle_lookup_as<Waitable>(overlapped->hEvent);
    if (event) {
      // Must come before the request begins: a reset after the completion would wipe out its
      // signal and leave a waiter hanging.
      std::lock_guard lock(wait_mutex());  // as Windows resets it when the request starts
      event->signaled = false;
    }
  }
  const void* buffer_address = kind == sim::RequestKind::Write ? data : buffer;
  sim::Fate fate{};
  sim::Completion c{};
  std::uint32_t error = 0;
  // One clock reading serves the begin, an immediate completion and the due time, so a delay
  // counts from the issue.
  const std::uint64_t now = sim::bus_now_ns();
  if (!device->open.adapter) {
    // Another USB device: no driver of ours behind it.
    SetLastError(sim::bus_open_is_current(device->open) ? ERROR_INVALID_FUNCTION
                                                        : ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  {
    // The block ends the bus lock before add_pending, which takes the requests mutex first and the
    // bus lock second; holding the bus lock there would invert that order and could deadlock.
    sim::BusGuard guard;
    sim::AdapterState* s = guard.ok ? sim::bus_open_adapter(device->open) : nullptr;
    if (s == nullptr) {
      error = ERROR_DEVICE_NOT_CONNECTED;  // unplugged (or gone to firmware update) since the open
    } else {
      const sim::Request request{
          kind,
          length,
          code,
          kind == sim::RequestKind::Write ? static_cast<const std::uint8_t*>(data) : nullptr,
          reinterpret_cast<std::uintptr_t>(buffer_address),
          now};
      fate = sim::adapter_begin(*s, request);
      // Comes before the timing is tested, because the hook may turn an immediate fate into a
      // pending one or the reverse.
      driver_answer_issued(*s, request, fate);
      if (fate.timing == sim::Timing::Now) {
        c = complete_now(*s, fate, kind, data, buffer, length, code, now);
        if (c.left_bus) sim::bus_adapter_left(device->open);
        error = c.error;
      }
    }
  }
  // Nothing is published on this path: the record keeps its old contents and its event stays
  // reset.
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  if (fate.timing == sim::Timing::Now) {
    publish(*record, event, 0, c.count);
    if (count != nullptr) *count = c.count;
    return TRUE;
  }
  // Must precede add_pending: the timer thread may publish as soon as the request is listed, and a
  // later store of STATUS_PENDING would overwrite the final status.
  std::atomic_ref<ULONG_PTR>(record->InternalHigh).store(0, std::memory_order_relaxed);
  std::atomic_ref<ULONG_PTR>(record->Internal).store(STATUS_PENDING, std::memory_order_release);
  auto pending = std::make_unique<PendingRequest>();
  pending->device = device.get();
  pending->open = device->open;
  pending->fate = fate;
  pending->overlapped = record;
  pending->event = event;
  pending->data = static_cast<const std::uint8_t*>(data);
  pending->buffer = static_cast<std::uint8_t*>(buffer);
  pending->length = length;
  pending->code = code;
  pending->thread = GetCurrentThreadId();
  pending->due_ns = sim::fate_due_ns(fate, now);
  add_pending(std::move(pending));
  // Reported as pending even if add_pending has already failed the request because of an unplug;
  // the error is then in the record.
  if (device->overlapped) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // A handle without FILE_FLAG_OVERLAPPED: the call returns when the request has ended.
  wait_ended(*record);
  // The record holds a status, not an error: 0xC0000120, for instance, turns back into
  // ERROR_OPERATION_ABORTED.
  const std::uint32_t ended = error_from_status(
      std::atomic_ref<ULONG_PTR>(record->Internal).load(std::memory_order_acquire));
  if (ended != 0) {
    SetLastError(ended);
    return FALSE;
  }
  if (count != nullptr) *count = static_cast<DWORD>(record->InternalHigh);
  return TRUE;
}

}  // namespace

// The copy is made before the lock is released.
CreateFileCall last_create_file() {
  std::lock_guard lock(last_call_mutex());
  return last_call();
}

// The handle table holds other kernel objects too, such as events, so devices are picked out by
// their dynamic type.
std::size_t open_device_handles() {
  return handle_count(
      [](const KernelObject& object) { return dynamic_cast<const Device*>(&object) != nullptr; });
}

}  // namespace zorbelt::host

using zorbelt::host::Device;
using zorbelt::host::handle_lookup_as;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE) {
  {
    // Recorded before any check, so refused calls count too. A null name is replaced because
    // std::string cannot be assigned from a null pointer.
    std::lock_guard lock(zorbelt::host::last_call_mutex());
    zorbelt::host::CreateFileCall& call = zorbelt::host::last_call();
    call.name = name != nullptr ? name : "";
    call.desired_access = desired_access;
    call.share_mode = share_mode;
    call.creation_disposition = creation_disposition;
    call.flags_and_attributes = flags_and_attributes;
    ++call.calls;
  }
  if (name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Any bit left after masking is refused, as are dispositions outside 1 to 5, for example 0 or 6.
  if ((flags_and_attributes & ~zorbelt::host::kKnownFlags) != 0 ||
      creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  zorbelt::sim::BusOpen open;
  DWORD error = zorbelt::sim::bus_open(name, desired_access, share_mode, &open);
  // A device can only be opened as it exists.
  if (error == 0 && creation_disposition != OPEN_EXISTING) {
    // No Device owns the open yet, so it is closed by hand. Opening first lets an error from
    // bus_open take precedence over the wrong disposition.
    zorbelt::sim::bus_close(open);
    error = ERROR_INVALID_PARAMETER;
  }
  if (error != 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // From here the Device owns the open, and its destructor releases it.
  auto device = std::make_shared<Device>();
  device->open = open;
  device->overlapped = (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0;
  return zorbelt::host::handle_insert(std::move(device));
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  return zorbelt::host::issue(zorbelt::sim::RequestKind::Write, file, buffer, nullptr, length, 0,
                              written, overlapped);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read,
                     LPOVERLAPPED overlapped) {
  return zorbelt::host::issue(zorbelt::sim::RequestKind::Read, file, nullptr, buffer, length, 0,
                              read, overlapped);
}

// The input buffer and its size are ignored; only the code and the output area reach the model.
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID, DWORD, LPVOID out, DWORD out_size,
                            LPDWORD returned, LPOVERLAPPED overlapped) {
  return zorbelt::host::issue(zorbelt::sim::RequestKind::Control, device, nullptr, out, out_size,
                              code, returned, overlapped);
}

BOOL WINAPI CancelIo(HANDLE file) {
  auto device = handle_lookup_as<Device>(file);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Cancelled requests are already published on return. One cancelled too late stays listed with a
  // new due time: a delay_ms of 20 means now + 20000000 ns.
  zorbelt::host::cancel_pending(*device, GetCurrentThreadId(), false);
  return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD count, BOOL wait) {
  // The handle only has to be a device, current or unplugged; the outcome comes from the record
  // alone.
  if (!handle_lookup_as<Device>(file) || overlapped == nullptr) {
    SetLastError(overlapped == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire) ==
      STATUS_PENDING) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    zorbelt::host::wait_ended(*overlapped);
  }
  // Pairs with the release store in publish, which stores the count first, so InternalHigh can be
  // read plainly afterwards.
  const ULONG_PTR status =
      std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
  if (count != nullptr) *count = static_cast<DWORD>(overlapped->InternalHigh);
  if (status != 0) {
    // An error without a table entry comes back by stripping the marker bits: 5 is kept as
    // 0xE0000005 and returns as 5.
    SetLastError(zorbelt::host::error_from_status(status));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
