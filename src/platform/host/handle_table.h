// Host stand-in, internal: the per-process table of kernel objects behind HANDLE values, and the
// wait machinery every waitable object shares. Other parts of the stand-in (devices, windows)
// put their objects here.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "win32_types.h"

namespace zorbelt::host {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// Anything WaitForSingleObject can wait on. `signaled` and `manual_reset` are guarded by
// wait_mutex(); whoever signals calls wait_changed().
struct Waitable : KernelObject {
  bool signaled = false;
  bool manual_reset = true;
};

// Objects with a wait of their own (named mutexes, shared between processes):
// WaitForSingleObject gives what wait() returns.
struct SelfWaiting : KernelObject {
  virtual DWORD wait(DWORD milliseconds) = 0;
};

// WaitForSingleObject calls this before it waits on a Waitable, so that the device layer can
// record the time-out the caller gave for the request whose event it is.
void note_wait(Waitable& object, DWORD milliseconds);

std::mutex& wait_mutex();
// Wakes every waiter to look at its object again; call with wait_mutex() held or just after.
void wait_changed();
// Waits until `object` is signalled (consuming it if auto-reset) or `milliseconds` pass.
// True if signalled. INFINITE waits without limit.
bool wait_for(Waitable& object, DWORD milliseconds);
// Signals under wait_mutex() and wakes the waiters.
void signal(Waitable& object);

// Puts `object` in the table and gives its handle: a multiple of 4, never null or
// INVALID_HANDLE_VALUE, not reused while the process lives.
HANDLE handle_insert(std::shared_ptr<KernelObject> object);
// The object behind `handle`, or null if it is not open in this process.
std::shared_ptr<KernelObject> handle_lookup(HANDLE handle);
template <typename T>
std::shared_ptr<T> handle_lookup_as(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(handle_lookup(handle));
}
// Removes `handle`; the object lives on while others hold it. False if it was not open.
bool handle_remove(HANDLE handle);
// How many of this process's open handles name an object for which `counts` is true.
std::size_t handle_count(bool (*counts)(const KernelObject& object));

}  // namespace zorbelt::host
