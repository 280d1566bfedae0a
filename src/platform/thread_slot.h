// One pointer per thread for the library's own use: where the trace lines of the call running on
// that thread gather. Windows gives it as a TLS index, taken at load and given back at unload;
// the host as a POSIX thread key. Reading or writing it leaves the thread's last-error code as it
// was.
#pragma once

#include <atomic>

#include "win32.h"
#ifndef _WIN32
#include <pthread.h>
#endif

namespace zorbelt::platform {

#ifdef _WIN32

inline std::atomic<DWORD> g_thread_slot{TLS_OUT_OF_INDEXES};

inline void CreateThreadSlot() {
  g_thread_slot.store(TlsAlloc(), std::memory_order_relaxed);
}

inline void DeleteThreadSlot() {
  const DWORD index = g_thread_slot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_relaxed);
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
}

// Null on every thread until set, and when no index could be taken.
inline void* ThreadSlotValue() {
  const DWORD index = g_thread_slot.load(std::memory_order_relaxed);
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  const DWORD error = GetLastError();  // TlsGetValue clears it
  void* value = TlsGetValue(index);
  SetLastError(error);
  return value;
}

// False when there is no slot: the value then stays null.
inline bool SetThreadSlotValue(void* value) {
  const DWORD index = g_thread_slot.load(std::memory_order_relaxed);
  if (index == TLS_OUT_OF_INDEXES) return false;
  const DWORD error = GetLastError();
  const bool set = TlsSetValue(index, value) != FALSE;
  SetLastError(error);
  return set;
}

#else

// A POSIX thread key rather than a thread_local: with a thread_local here, the sanitizer build's
// leak check crashed at the exit of programs that load the library with dlopen.
inline pthread_key_t ThreadSlotKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, nullptr);
    return made;
  }();
  return key;
}

inline void CreateThreadSlot() {
  ThreadSlotKey();
}
inline void DeleteThreadSlot() {}
inline void* ThreadSlotValue() {
  return pthread_getspecific(ThreadSlotKey());
}
inline bool SetThreadSlotValue(void* value) {
  return pthread_setspecific(ThreadSlotKey(), value) == 0;
}

#endif

}  // namespace zorbelt::platform
