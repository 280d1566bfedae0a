// The lock that serialises updates of the shared device table across the threads and processes
// that make them: the hot-plug handlers of every process, the enumeration, the open and close
// calls. It is never held across a callback, a device open or adapter I/O.
#pragma once

namespace zorbelt {

void LockTable();
void UnlockTable();

// Releases this process's handle of the lock when the library is unloaded.
void ReleaseTableLock();
// In a forked child: the parent's handle of the lock is none of the child's.
void ForgetParentsTableLock();

// Holds the lock for a scope.
class TableLockGuard {
 public:
  TableLockGuard() { LockTable(); }
  ~TableLockGuard() { UnlockTable(); }
  TableLockGuard(const TableLockGuard&) = delete;
  TableLockGuard& operator=(const TableLockGuard&) = delete;
};

}  // namespace zorbelt
