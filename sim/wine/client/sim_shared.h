// Simulated adapters in shared memory: the host and tests map the same AdapterState per serial,
// each access under that adapter's named mutex. Tests script faults and read the request record
// here while the host serves the adapter's requests.
#pragma once

#include <windows.h>

#include <utility>

#include "zorbelt/sim/state.h"

namespace zorbelt::wine {

class SharedAdapter {
 public:
  SharedAdapter() = default;
  ~SharedAdapter() { close(); }
  SharedAdapter(const SharedAdapter&) = delete;
  SharedAdapter& operator=(const SharedAdapter&) = delete;
  SharedAdapter(SharedAdapter&& o) noexcept { *this = std::move(o); }
  SharedAdapter& operator=(SharedAdapter&& o) noexcept;

  // Maps the adapter of `serial` (created zero-filled if no process has it). 0 or a Win32 error.
  DWORD open(const char* serial);
  void close();
  bool is_open() const { return state_ != nullptr; }

  // The state, valid while the lock is held.
  sim::AdapterState& state() { return *state_; }

  void lock() { WaitForSingleObject(mutex_, INFINITE); }
  void unlock() { ReleaseMutex(mutex_); }

 private:
  HANDLE mapping_ = nullptr;
  HANDLE mutex_ = nullptr;
  sim::AdapterState* state_ = nullptr;
};

// Holds an adapter's lock for a scope.
class Locked {
 public:
  explicit Locked(SharedAdapter& a) : a_(a) { a_.lock(); }
  ~Locked() { a_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  sim::AdapterState& operator*() { return a_.state(); }
  sim::AdapterState* operator->() { return &a_.state(); }

 private:
  SharedAdapter& a_;
};

// Plugs a freshly initialised adapter: maps its state, runs adapter_init, then plugs the child,
// so that faults scripted after this returns are never wiped by the host. 0 or a Win32 error.
DWORD sim_plug(HANDLE bus, const char* serial, SharedAdapter& adapter);

// Monotonic time as the model wants it.
uint64_t sim_now_ns();

}  // namespace zorbelt::wine
