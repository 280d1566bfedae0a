// The table lock: a named mutex, so that a holder that dies releases it (the next waiter gets it
// as abandoned and goes on).
//
// The table is one for every process of the machine that maps the library, whatever session it
// runs in, so the lock's name lives in the Global\ namespace: a Local\ mutex would serialise one
// session's processes only. A process that may not open the global mutex (another user created
// it with a default DACL) falls back to a mutex of its session, and one that cannot get any
// works without a lock, as the library did before it had one.
#include "table_lock.h"

#include <atomic>

#include "../platform/win32.h"

namespace zorbelt {
namespace {

constexpr char kGlobalName[] = "Global\\Zorbelt.DeviceTable.Lock";
constexpr char kSessionName[] = "Local\\Zorbelt.DeviceTable.Lock";

std::atomic<HANDLE> g_table_lock{nullptr};

HANDLE TableLock() {
  HANDLE lock = g_table_lock.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  HANDLE made = CreateMutexA(nullptr, FALSE, kGlobalName);
  if (made == nullptr) made = CreateMutexA(nullptr, FALSE, kSessionName);
  if (made == nullptr) return nullptr;
  // Two threads may get here at once: one handle stays, the other is closed.
  if (g_table_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) return made;
  CloseHandle(made);
  return lock;
}

}  // namespace

void LockTable() {
  HANDLE lock = TableLock();
  // WAIT_ABANDONED: the previous holder died inside an update; the slots it touched are whole
  // values (their states and handles are atomic), so the table is usable.
  if (lock != nullptr) WaitForSingleObject(lock, INFINITE);
}

void UnlockTable() {
  HANDLE lock = g_table_lock.load(std::memory_order_acquire);
  if (lock != nullptr) ReleaseMutex(lock);
}

void ForgetParentsTableLock() {
  g_table_lock.store(nullptr);
}

void ReleaseTableLock() {
  HANDLE lock = g_table_lock.exchange(nullptr, std::memory_order_acq_rel);
  if (lock != nullptr) CloseHandle(lock);
}

}  // namespace zorbelt
