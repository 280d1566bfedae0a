// One pointer per thread for the library's own use: where the trace lines of the call running on
// that thread gather. Windows gives it as a TLS index, taken at load and given back at unload;
// the host as a thread_local. Reading or writing it leaves the thread's last-error code as it was.
#pragma once

#include <atomic>

#include "win32.h"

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

inline thread_local void* t_thread_slot = nullptr;

inline void CreateThreadSlot() {}
inline void DeleteThreadSlot() {}
inline void* ThreadSlotValue() {
  return t_thread_slot;
}
inline bool SetThreadSlotValue(void* value) {
  t_thread_slot = value;
  return true;
}

#endif

}  // namespace zorbelt::platform
