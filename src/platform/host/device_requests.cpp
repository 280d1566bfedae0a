// Host stand-in: requests pending on simulated devices — completion on a timer thread, CancelIo,
// failing them when their device leaves the bus, closing their handle, and noting the time-out
// a caller waits on a request's event with.
#include "device_requests.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "driver_answers.h"
#include "fork_fresh.h"
#include "kernel_objects.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/protocol.h"

namespace zorbelt::host {
namespace {

using sim::BusGuard;

// A request that ended while its event was maybe not yet waited on: a wait that comes late still
// finds the request to note its time-out in.
struct Recent {
  const Waitable* event = nullptr;
  sim::BusOpen open;
  std::uint32_t seq = 0;
};

// Lock order: `mutex`, then the bus lock, then the wait mutex.
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;  // a request was added or ended
  std::vector<std::unique_ptr<PendingRequest>> list;
  std::atomic<bool> timer_running{false};  // set by the timer thread itself, once it runs
  Recent recent[16];
  unsigned next_recent = 0;
};

// A child forked without exec has no timer thread and none of its parent's requests: those end
// in the parent, and ending them here too would run the shared model twice.
Requests& requests() {
  return ForkFresh<Requests>();
}

constexpr std::uint64_t kNever = UINT64_MAX;

struct StatusPair {
  std::uint32_t error;
  ULONG_PTR status;
};
constexpr StatusPair kStatuses[] = {
    {0, 0},
    {ERROR_OPERATION_ABORTED, 0xC0000120},     // STATUS_CANCELLED
    {ERROR_DEVICE_NOT_CONNECTED, 0xC000009D},  // STATUS_DEVICE_NOT_CONNECTED
    {ERROR_GEN_FAILURE, 0xC0000001},           // STATUS_UNSUCCESSFUL
    {ERROR_INSUFFICIENT_BUFFER, 0xC0000023},   // STATUS_BUFFER_TOO_SMALL
    {ERROR_INVALID_FUNCTION, 0xC0000010},      // STATUS_INVALID_DEVICE_REQUEST
    {ERROR_INVALID_PARAMETER, 0xC000000D},     // STATUS_INVALID_PARAMETER
};
constexpr ULONG_PTR kCustomerStatus = 0xE0000000;  // other errors travel as themselves

void remember(Requests& r, const PendingRequest& p) {
  if (!p.event) return;
  r.recent[r.next_recent++ % std::size(r.recent)] = Recent{p.event.get(), p.open, p.fate.seq};
}

// Runs the model's completion of the request now. With r.mutex held.
sim::Completion run_model(const PendingRequest& p, std::uint64_t now) {
  BusGuard guard;
  sim::AdapterState* s = guard.ok ? sim::bus_open_adapter(p.open) : nullptr;
  if (s == nullptr) {
    if (sim::AdapterState* gone = guard.ok ? sim::bus_open_adapter_any(p.open) : nullptr)
      sim::adapter_abort(*gone, p.fate, sim::kErrorDeviceNotConnected);
    return sim::Completion{sim::kErrorDeviceNotConnected, 0, 0, 0};
  }
  sim::Completion c{};
  switch (p.fate.kind) {
    case sim::RequestKind::Write:
      c = sim::adapter_write(*s, p.fate, p.data, p.length, now);
      break;
    case sim::RequestKind::Read:
      c = sim::adapter_read(*s, p.fate, p.buffer, p.length, now);
      break;
    case sim::RequestKind::Control:
      c = sim::adapter_control(*s, p.fate, p.code, p.buffer, p.length, now);
      break;
  }
  driver_answer_completed(*s, p.fate, p.fate.kind == sim::RequestKind::Write ? nullptr : p.buffer,
                          p.length, c);
  if (c.left_bus) sim::bus_adapter_left(p.open);
  return c;
}

// Ends list[i] with `error` and no data (the model has been told). With r.mutex held.
void end_at(Requests& r, std::size_t i, std::uint32_t error) {
  PendingRequest& p = *r.list[i];
  publish(*p.overlapped, p.event, error, 0);
  remember(r, p);
  r.list.erase(r.list.begin() + static_cast<std::ptrdiff_t>(i));
}

void abort_gone(const PendingRequest& p) {
  BusGuard guard;
  if (sim::AdapterState* s = guard.ok ? sim::bus_open_adapter_any(p.open) : nullptr)
    sim::adapter_abort(*s, p.fate, sim::kErrorDeviceNotConnected);
}

void timer_main() {
  Requests& r = requests();
  std::unique_lock lock(r.mutex);
  for (;;) {
    const std::uint64_t now = sim::bus_now_ns();
    std::uint64_t next = kNever;
    bool ended = false;
    for (std::size_t i = 0; i < r.list.size();) {
      PendingRequest& p = *r.list[i];
      if (p.due_ns > now) {
        next = std::min(next, p.due_ns);
        ++i;
        continue;
      }
      const sim::Completion c = run_model(p, now);
      publish(*p.overlapped, p.event, c.error, c.count);
      remember(r, p);
      r.list.erase(r.list.begin() + static_cast<std::ptrdiff_t>(i));
      ended = true;
    }
    if (ended) r.changed.notify_all();
    if (next == kNever) {
      r.changed.wait(lock);
    } else {
      r.changed.wait_for(lock, std::chrono::nanoseconds(next - now));
    }
  }
}

// An unplug: every request whose device is no longer the one it was issued to fails.
void on_removal(const sim::DeviceEvent&) {
  Requests& r = requests();
  std::lock_guard lock(r.mutex);
  bool ended = false;
  for (std::size_t i = 0; i < r.list.size();) {
    if (sim::bus_open_is_current(r.list[i]->open)) {
      ++i;
      continue;
    }
    abort_gone(*r.list[i]);
    end_at(r, i, sim::kErrorDeviceNotConnected);
    ended = true;
  }
  if (ended) r.changed.notify_all();
}

}  // namespace

ULONG_PTR status_from_error(std::uint32_t error) {
  for (const StatusPair& p : kStatuses)
    if (p.error == error) return p.status;
  return kCustomerStatus | error;
}

std::uint32_t error_from_status(ULONG_PTR status) {
  for (const StatusPair& p : kStatuses)
    if (p.status == status) return p.error;
  return static_cast<std::uint32_t>(status & ~kCustomerStatus);
}

void publish(OVERLAPPED& overlapped, const std::shared_ptr<Waitable>& event, std::uint32_t error,
             std::uint32_t count) {
  // Read by GetOverlappedResult and HasOverlappedIoCompleted on other threads: the count first,
  // the status last.
  std::atomic_ref<ULONG_PTR>(overlapped.InternalHigh).store(count, std::memory_order_relaxed);
  std::atomic_ref<ULONG_PTR>(overlapped.Internal)
      .store(status_from_error(error), std::memory_order_release);
  if (event) signal(*event);
}

void add_pending(std::unique_ptr<PendingRequest> request) {
  // Once per process (a child forked without exec included): unplugs must reach our requests.
  static std::atomic<pid_t> hooked{0};
  if (hooked.load(std::memory_order_relaxed) != getpid()) {
    sim::bus_set_removal_hook(on_removal);
    hooked.store(getpid(), std::memory_order_relaxed);
  }
  Requests& r = requests();
  std::lock_guard lock(r.mutex);
  if (!r.timer_running.load()) StartServingThread(r.timer_running, timer_main);
  r.list.push_back(std::move(request));
  // An unplug between the issue and now found nothing to fail: look again.
  if (!sim::bus_open_is_current(r.list.back()->open)) {
    abort_gone(*r.list.back());
    end_at(r, r.list.size() - 1, sim::kErrorDeviceNotConnected);
  }
  r.changed.notify_all();
}

void cancel_pending(const Device& device, DWORD thread, bool closing) {
  Requests& r = requests();
  std::lock_guard lock(r.mutex);
  const std::uint64_t now = sim::bus_now_ns();
  for (std::size_t i = 0; i < r.list.size();) {
    PendingRequest& p = *r.list[i];
    if (p.device != &device || p.cancelled || (!closing && p.thread != thread)) {
      ++i;
      continue;
    }
    bool late = false;
    {
      BusGuard guard;
      if (sim::AdapterState* s = guard.ok ? sim::bus_open_adapter_any(p.open) : nullptr)
        late = sim::adapter_cancel(*s, p.fate);
    }
    if (!late) {
      end_at(r, i, sim::kErrorOperationAborted);
      continue;
    }
    // The cancel came too late: the request completes normally, a while later.
    p.cancelled = true;
    p.due_ns = now + std::uint64_t{p.fate.delay_ms} * 1000000u;
    if (closing) p.device = nullptr;
    ++i;
  }
  if (closing) {
    for (auto& p : r.list)
      if (p->device == &device) p->device = nullptr;
  }
  r.changed.notify_all();
}

void wait_ended(OVERLAPPED& overlapped) {
  auto done = [&] {
    return std::atomic_ref<ULONG_PTR>(overlapped.Internal).load(std::memory_order_acquire) !=
           STATUS_PENDING;
  };
  if (done()) return;
  // As Windows does: wait on the record's event; then make sure (it may be set by another).
  if (overlapped.hEvent != nullptr) {
    if (auto event = handle_lookup_as<Waitable>(overlapped.hEvent)) wait_for(*event, INFINITE);
  }
  Requests& r = requests();
  std::unique_lock lock(r.mutex);
  r.changed.wait(lock, done);
}

void note_wait(Waitable& object, DWORD milliseconds) {
  Requests& r = requests();
  std::lock_guard lock(r.mutex);
  sim::BusOpen open;
  std::uint32_t seq = 0;
  for (const auto& p : r.list) {
    if (p->event.get() == &object) {
      open = p->open;
      seq = p->fate.seq;
      break;
    }
  }
  if (seq == 0) {
    for (Recent& recent : r.recent) {
      if (recent.event == &object) {
        open = recent.open;
        seq = recent.seq;
        recent = Recent{};
        break;
      }
    }
  }
  if (seq == 0) return;
  BusGuard guard;
  if (sim::AdapterState* s = guard.ok ? sim::bus_open_adapter_any(open) : nullptr)
    sim::request_log_set_timeout(*s, seq, milliseconds);
}

Device::~Device() {
  cancel_pending(*this, 0, true);
  sim::bus_close(open);
}

}  // namespace zorbelt::host
