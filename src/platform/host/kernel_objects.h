// Host stand-in: the kernel-object calls of the library — handles, last error, events, waits,
// threads and the local time. What each call promises is said where it is declared; it is what
// the library relies on, and no more.
#pragma once

#include "win32_types.h"

extern "C" {

// Per thread, as on Windows: a call that fails sets it; a call that succeeds may leave it.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Releases any handle the stand-in gave out (event, thread, device, ...). FALSE with
// ERROR_INVALID_HANDLE for a value that is not an open handle of this process, including
// INVALID_HANDLE_VALUE and null.
BOOL WINAPI CloseHandle(HANDLE object);

// Events. Only unnamed events exist here (a name fails with ERROR_NOT_SUPPORTED). A manual-reset
// event stays signalled until ResetEvent; an auto-reset one releases one waiter and resets.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                           LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

// Waits for an event or a thread (signalled once it has ended). WAIT_OBJECT_0 when signalled,
// WAIT_TIMEOUT when `milliseconds` passed first (INFINITE never passes), WAIT_FAILED with
// ERROR_INVALID_HANDLE for a handle that is not waitable.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Threads: runs `start(parameter)` on a new thread at once (creation flags must be 0). The
// returned handle is signalled when the thread ends; closing it does not end the thread.
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creation_flags,
                           LPDWORD thread_id);
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
void WINAPI Sleep(DWORD milliseconds);
// Not offered here: a thread cannot be ended from outside. FALSE with ERROR_NOT_SUPPORTED.
BOOL WINAPI TerminateThread(HANDLE thread, DWORD exit_code);

// The local time of day, as the system's time zone gives it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
void WINAPI GetLocalTime(LPSYSTEMTIME time);

// Loader reasons passed to a library's entry point.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

}  // extern "C"
