// Windows: the per-thread pointer as a TLS index (see thread_slot.h).
#include "../thread_slot.h"

#include <atomic>

#include "../win32.h"

namespace zorbelt::platform {
namespace {

// Holds the process's one TLS index, which every call loads first; TLS_OUT_OF_INDEXES stands for
// no slot.
std::atomic<DWORD> g_thread_slot{TLS_OUT_OF_INDEXES};

}  // namespace

void CreateThreadSlot() {
  // A failed TlsAlloc returns that same value, so it needs no check here.
  g_thread_slot.store(TlsAlloc(), std::memory_order_relaxed);
}

void DeleteThreadSlot() {
  // The exchange gives the index to one caller alone, so a second delete frees nothing.
  const DWORD index = g_thread_slot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_relaxed);
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
}

void* ThreadSlotValue() {
  const DWORD index = g_thread_slot.load(std::memory_order_relaxed);
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  const DWORD error = GetLastError();  // TlsGetValue clears it
  void* value = TlsGetValue(index);
  SetLastError(error);
  return value;
}

bool SetThreadSlotValue(void* value) {
  const DWORD index = g_thread_slot.load(std::memory_order_relaxed);
  if (index == TLS_OUT_OF_INDEXES) return false;
  // Put back below even when TlsSetValue fails: the caller learns of that from the result alone.
  const DWORD error = GetLastError();
  const bool set = TlsSetValue(index, value) != FALSE;
  SetLastError(error);
  return set;
}

}  // namespace zorbelt::platform
