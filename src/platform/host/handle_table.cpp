// Host stand-in: the handle table and the shared wait machinery.
#include "handle_table.h"

#include <unordered_map>

namespace zorbelt::host {
namespace {

// Maps integer handle values to shared objects, and holds the one mutex and condition variable on
// which waits for a Waitable sleep. The table's own mutex guards the map and the next value; the
// flags of waitable objects are under wait_mutex() instead. A lookup hands out a shared reference,
// so an object removed during a wait lives until that wait returns.
struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = 4;
};

Table& table() {
  static Table* const instance = new Table;  // outlives static destructors: threads may close late
  return *instance;
}

std::condition_variable& wait_condition() {
  static std::condition_variable* const instance = new std::condition_variable;
  return *instance;
}

}  // namespace

std::mutex& wait_mutex() {
  static std::mutex* const instance = new std::mutex;
  return *instance;
}

// All waits share one condition, so waking a single thread could pick one that waits for another
// object.
void wait_changed() {
  wait_condition().notify_all();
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
    wait_condition().wait(lock, ready);
  } else if (!wait_condition().wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  // Still under the lock, so of several threads woken for an auto-reset object one takes the
  // signal and the rest sleep on.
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

// The predicate runs with the table locked, so it must not call the handle functions itself.
std::size_t handle_count(bool (*counts)(const KernelObject& object)) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::size_t n = 0;
  for (const auto& [value, object] : t.objects) n += counts(*object) ? 1 : 0;
  return n;
}

}  // namespace zorbelt::host
