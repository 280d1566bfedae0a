// Host stand-in: named mutexes shared by the processes of the namespace, as CreateMutexA gives
// them. A mutex belongs to the thread that acquired it and may be acquired again by it (counted);
// a holder that ends without releasing it leaves it abandoned: the next wait acquires it and
// returns WAIT_ABANDONED.
#pragma once

#include "win32_types.h"

extern "C" {

inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = WAIT_ABANDONED;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// Opens the mutex `name` (case-sensitive, up to 127 characters), creating it if no process has
// it; the security attributes are ignored. A null name makes a mutex of this process only. With
// initial_owner TRUE the calling thread owns it, when it made it. Last error ERROR_ALREADY_EXISTS
// when it existed, else 0. Null with ERROR_NOT_ENOUGH_MEMORY when the namespace holds too many.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
// The existing mutex `name`, or null with ERROR_FILE_NOT_FOUND.
HANDLE WINAPI OpenMutexA(DWORD desired_access, BOOL inherit, LPCSTR name);
// Releases one acquisition by the calling thread; FALSE with ERROR_NOT_OWNER if it has none.
BOOL WINAPI ReleaseMutex(HANDLE mutex);

}  // extern "C"
