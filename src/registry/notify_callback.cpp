// The callback lock: a mutex of this process, which its owner thread may take again, held around
// each call of the callback on the monitor thread and passed through by Zorbelt_SetUSBNotify.
#include "notify_callback.h"

#include <atomic>

#include "../frame/process_state.h"
#include "../platform/win32.h"

namespace zorbelt {
namespace {

std::atomic<HANDLE> g_callback_lock{nullptr};

// Made on first use; of two threads that race to make it, one keeps its own.
HANDLE CallbackLock() {
  HANDLE lock = g_callback_lock.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  HANDLE made = CreateMutexA(nullptr, FALSE, nullptr);
  if (made == nullptr) return nullptr;
  if (g_callback_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) return made;
  CloseHandle(made);
  return lock;
}

}  // namespace

void NotifyApplication(unsigned index, std::uint8_t status) {
  HANDLE lock = CallbackLock();
  // Without a lock (the system would give none) the callback is still called, unguarded.
  const bool held = lock != nullptr && WaitForSingleObject(lock, INFINITE) != WAIT_FAILED;
  // Read under the lock: a callback replaced before the lock was taken is never called.
  if (USBNotifyCallback callback = g_notify_callback.load(std::memory_order_acquire))
    callback(static_cast<std::uint8_t>(index), status);
  if (held) ReleaseMutex(lock);
}

void AwaitCallbackCalls() {
  HANDLE lock = CallbackLock();
  if (lock == nullptr) return;
  if (WaitForSingleObject(lock, INFINITE) != WAIT_FAILED) ReleaseMutex(lock);
}

void ForgetParentsCallbackLock() {
  g_callback_lock.store(nullptr, std::memory_order_relaxed);
}

void ReleaseCallbackLock() {
  if (HANDLE lock = g_callback_lock.exchange(nullptr, std::memory_order_acq_rel)) CloseHandle(lock);
}

}  // namespace zorbelt
