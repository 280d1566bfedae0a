// Host stand-in: the handle table and the shared wait machinery.
#include "handle_table.h"

#include <pthread.h>

#include <unordered_map>

#include "fork_fresh.h"

namespace zorbelt::host {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = 4;
};

// A forked child keeps the parent's handles, so the table is taken across every fork: a child
// forked while another thread was inside a handle call would otherwise find the lock held for
// good. No other lock is taken while this one is held, so taking it at the fork deadlocks with
// none.
Table& table() {
  static Table* const instance = [] {
    Table* made = new Table;  // outlives static destructors: threads may close late
    auto lock = [] { table().mutex.lock(); };
    auto unlock = [] { table().mutex.unlock(); };
    pthread_atfork(lock, unlock, unlock);
    return made;
  }();
  return *instance;
}

// The waits start afresh in a forked child: the parent's other threads, which may hold the lock
// or wait on the condition at the fork, do not exist there.
struct Waits {
  std::mutex mutex;
  std::condition_variable changed;
};

Waits& waits() {
  return ForkFresh<Waits>();
}

}  // namespace

std::mutex& wait_mutex() {
  return waits().mutex;
}

void wait_changed() {
  waits().changed.notify_all();
}

void signal(Waitable& object) {
  {
    std::lock_guard lock(wait_mutex());
    object.signaled = true;
  }
  wait_changed();
}

bool wait_for(Waitable& object, DWORD milliseconds) {
  std::unique_lock lock(wait_mutex());
  auto ready = [&] { return object.signaled; };
  if (milliseconds == INFINITE) {
    waits().changed.wait(lock, ready);
  } else if (!waits().changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  if (!object.manual_reset) object.signaled = false;
  return true;
}

HANDLE handle_insert(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> handle_lookup(HANDLE handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool handle_remove(HANDLE handle) {
  std::shared_ptr<KernelObject> released;  // destroyed after the lock is dropped
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  released = std::move(it->second);
  t.objects.erase(it);
  return true;
}

std::size_t handle_count(bool (*counts)(const KernelObject& object)) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::size_t n = 0;
  for (const auto& [value, object] : t.objects) n += counts(*object) ? 1 : 0;
  return n;
}

}  // namespace zorbelt::host
