// Device events: the ring every process of the namespace shares, the per-process bus thread that
// hands them to the listener, and the wait for every listener to have handled an event (as a
// broadcast WM_DEVICECHANGE returns when every window has handled it).
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus_shared.h"

namespace zorbelt::sim {
namespace detail {
namespace {

// This process's side of listening. Never destroyed: the thread may outlive static destructors.
struct Local {
  std::mutex state;              // guards the members below except those said otherwise
  std::recursive_mutex deliver;  // held while an event is handed out; unlisten waits on it
  DeviceEventCallback callback = nullptr;
  void* context = nullptr;
  BusRemovalHook hook = nullptr;
  int slot = -1;  // in BusShared::listeners
  bool running = false;
  // Bumped when a thread is told to end: a thread whose epoch is gone hands out nothing more,
  // even if a new registration took its old slot.
  std::atomic<uint32_t> epoch{0};
  std::atomic<uint32_t> started{0};  // bumped by each bus thread once it runs
};

Local* new_local();

Local*& local_pointer() {
  static Local* instance = new_local();
  return instance;
}
Local& local() {
  return *local_pointer();
}

// A child forked without exec has no bus thread and listens to nothing yet: it starts afresh.
// The parent's bus thread may have held `state` or `deliver` at the fork, so the child leaves
// the old one alone.
Local* new_local() {
  pthread_atfork(nullptr, nullptr, [] { local_pointer() = new Local; });
  return new Local;
}

// Initial-exec, as the stand-in's last error is (kernel_objects.cpp): the leak check at exit
// misreads the dynamic TLS of a thread that still runs.
__attribute__((tls_model("initial-exec"))) thread_local bool on_bus_thread = false;

bool newer_or_equal(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) >= 0;
}

void run(BusShared* b, int slot, uint32_t cursor, uint32_t epoch) {
  on_bus_thread = true;
  ListenerRecord& me = b->listeners[slot];
  Local& l = local();
  l.started.fetch_add(1);
  l.started.notify_all();
  for (;;) {
    if (l.epoch.load(std::memory_order_acquire) != epoch) return;
    const uint32_t bell = me.wake.load(std::memory_order_acquire);
    DeviceEvent event{};
    bool have = false;
    {
      Locked guard;
      if (me.active == 0 || me.who.pid != current_process().pid) return;
      const uint32_t total = b->events.load(std::memory_order_relaxed);
      if (cursor != total) {
        // A listener far behind loses the oldest events rather than stalling the bus.
        if (total - cursor > kEventRing) cursor = total - kEventRing;
        event = b->ring[cursor % kEventRing];
        have = true;
      }
    }
    if (!have) {
      futex_wait(me.wake, bell, -1);
      continue;
    }
    {
      std::lock_guard delivering(l.deliver);
      if (l.epoch.load(std::memory_order_acquire) != epoch) return;
      DeviceEventCallback callback;
      void* context;
      BusRemovalHook hook;
      {
        std::lock_guard guard(l.state);
        callback = l.callback;
        context = l.context;
        hook = l.hook;
      }
      if (hook != nullptr && event.kind == DeviceEventKind::Removal) hook(event);
      if (callback != nullptr) callback(event, context);
    }
    ++cursor;
    me.acked.store(cursor, std::memory_order_release);
    b->ack_bell.fetch_add(1, std::memory_order_release);
    futex_wake(b->ack_bell);
  }
}

// At exit the thread just stops: leave the bus so that no broadcast waits for us to be found dead.
void leave_at_exit() {
  Local& l = local();
  BusShared* b = bus();
  if (b == nullptr) return;
  Locked guard;
  for (ListenerRecord& r : b->listeners) {
    if (r.active != 0 && r.who.pid == current_process().pid) r.active = 0;
  }
  l.epoch.fetch_add(1, std::memory_order_release);
}

// Registers this process on the bus and starts its thread, once. Called with l.state held.
bool start(Local& l) {
  if (l.running) return true;
  BusShared* b = bus();
  if (b == nullptr) return false;
  const ProcessId self = current_process();
  uint32_t cursor = 0;
  int slot = -1;
  {
    Locked guard;
    for (uint32_t i = 0; i < kMaxListeners; ++i) {
      ListenerRecord& r = b->listeners[i];
      if (r.active != 0 && !process_alive(r.who)) r.active = 0;  // reclaim the dead
      if (r.active == 0 && slot < 0) slot = static_cast<int>(i);
    }
    if (slot < 0) return false;
    ListenerRecord& r = b->listeners[slot];
    cursor = b->events.load(std::memory_order_relaxed);
    r.who = self;
    r.acked.store(cursor, std::memory_order_relaxed);
    r.active = 1;
  }
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(leave_at_exit); });
  l.slot = slot;
  l.running = true;
  const uint32_t started = l.started.load();
  std::thread(run, b, slot, cursor, l.epoch.load(std::memory_order_relaxed)).detach();
  // Not before the thread runs: while it starts it takes the sanitizer's allocator locks (gcc
  // 12's, which does not take them around fork), and a fork meanwhile would leave them taken for
  // good in the child.
  l.started.wait(started);
  return true;
}

}  // namespace

DeviceEvent interface_event(DeviceEventKind kind, const std::string& path) {
  DeviceEvent event{};
  event.kind = kind;
  event.cls = DeviceClass::Interface;
  std::strncpy(event.name, path.c_str(), sizeof event.name - 1);
  return event;
}

uint32_t post_event(BusShared& b, const DeviceEvent& event) {
  const uint32_t number = b.events.load(std::memory_order_relaxed) + 1;
  b.ring[(number - 1) % kEventRing] = event;
  b.events.store(number, std::memory_order_release);
  for (ListenerRecord& r : b.listeners) {
    if (r.active == 0) continue;
    r.wake.fetch_add(1, std::memory_order_release);
    futex_wake(r.wake);
  }
  return number;
}

void wait_handled(uint32_t number) {
  BusShared* b = bus();
  if (b == nullptr) return;
  const uint32_t self = current_process().pid;
  const uint64_t deadline = bus_now_ns() + uint64_t{kListenerAnswerMs} * 1000000u;
  bool check_alive = false;
  for (;;) {
    const uint32_t bell = b->ack_bell.load(std::memory_order_acquire);
    std::vector<uint32_t> waiting;
    {
      Locked guard;
      for (ListenerRecord& r : b->listeners) {
        if (r.active == 0) continue;
        if (on_bus_thread && r.who.pid == self) continue;  // our own thread is the caller
        if (newer_or_equal(r.acked.load(std::memory_order_acquire), number)) continue;
        if (check_alive && !process_alive(r.who)) {
          r.active = 0;  // died without unlistening
          continue;
        }
        waiting.push_back(r.who.pid);
      }
    }
    if (waiting.empty()) return;
    const uint64_t now = bus_now_ns();
    if (now >= deadline) {
      std::string pids;
      for (uint32_t pid : waiting) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
      std::fprintf(stderr,
                   "zorbelt simulated bus: no answer within %d s from the listening process%s "
                   "%s; going on (the event is theirs when they run again)\n",
                   kListenerAnswerMs / 1000, waiting.size() == 1 ? "" : "es", pids.c_str());
      return;
    }
    // The bell rings on every acknowledgement; now and then look for listeners that died.
    const uint64_t left_ms = (deadline - now) / 1000000u + 1;
    futex_wait(b->ack_bell, bell, static_cast<int>(left_ms < 100 ? left_ms : 100));
    check_alive = b->ack_bell.load(std::memory_order_acquire) == bell;
  }
}

}  // namespace detail

using namespace detail;

bool bus_listen(DeviceEventCallback callback, void* context) {
  Local& l = local();
  std::lock_guard delivering(l.deliver);  // not while the old callback runs
  std::lock_guard guard(l.state);
  if (!start(l)) return false;
  l.callback = callback;
  l.context = context;
  return true;
}

void bus_unlisten() {
  Local& l = local();
  std::lock_guard delivering(l.deliver);  // waits for a callback running on the bus thread
  std::lock_guard guard(l.state);
  l.callback = nullptr;
  l.context = nullptr;
  // The thread goes on while the removal hook needs it; otherwise it ends and the bus stops
  // waiting for this process.
  if (!l.running || l.hook != nullptr) return;
  BusShared* b = bus();
  l.epoch.fetch_add(1, std::memory_order_release);
  {
    Locked lock_bus;
    ListenerRecord& r = b->listeners[l.slot];
    r.active = 0;
    r.wake.fetch_add(1, std::memory_order_release);
    futex_wake(r.wake);
  }
  l.running = false;
  l.slot = -1;
}

bool bus_set_removal_hook(BusRemovalHook hook) {
  Local& l = local();
  std::lock_guard guard(l.state);
  if (!start(l)) return false;
  l.hook = hook;
  return true;
}

void bus_flush_events() {
  BusShared* b = bus();
  if (b == nullptr) return;
  wait_handled(b->events.load(std::memory_order_acquire));
}

namespace {
void send(const DeviceEvent& event) {
  uint32_t number = 0;
  {
    Locked guard;
    if (guard.get() == nullptr) return;
    number = post_event(*guard.get(), event);
  }
  wait_handled(number);
}
}  // namespace

void bus_volume(bool arrival, uint32_t drive_mask) {
  DeviceEvent event{};
  event.kind = arrival ? DeviceEventKind::Arrival : DeviceEventKind::Removal;
  event.cls = DeviceClass::Volume;
  event.volume_mask = drive_mask;
  send(event);
}

void bus_port(bool arrival, const char* port_name) {
  DeviceEvent event{};
  event.kind = arrival ? DeviceEventKind::Arrival : DeviceEventKind::Removal;
  event.cls = DeviceClass::Port;
  std::strncpy(event.name, port_name, sizeof event.name - 1);
  send(event);
}

void bus_nodes_changed() {
  DeviceEvent event{};
  event.kind = DeviceEventKind::NodesChanged;
  send(event);
}

}  // namespace zorbelt::sim
