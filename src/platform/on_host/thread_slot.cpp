// The host: the per-thread pointer as a POSIX thread key (see thread_slot.h). A key rather than a
// thread_local: with a thread_local here, the sanitizer build's leak check crashed at the exit of
// programs that load the library with dlopen. The key is given back at unload: a process has only
// so many (1024 here), and one kept per load ran a plug-in host out of them, after which the next
// load read another library's key as its own.
#include "../thread_slot.h"

#include <pthread.h>

#include <atomic>

namespace zorbelt::platform {
namespace {

std::atomic<pthread_key_t> g_thread_slot_key{};
std::atomic<bool> g_have_thread_slot{false};  // a key has no value that means "none"

}  // namespace

void CreateThreadSlot() {
  pthread_key_t key{};
  if (pthread_key_create(&key, nullptr) != 0) return;
  g_thread_slot_key.store(key, std::memory_order_relaxed);
  g_have_thread_slot.store(true, std::memory_order_release);
}

void DeleteThreadSlot() {
  if (g_have_thread_slot.exchange(false, std::memory_order_acquire))
    pthread_key_delete(g_thread_slot_key.load(std::memory_order_relaxed));
}

void* ThreadSlotValue() {
  if (!g_have_thread_slot.load(std::memory_order_acquire)) return nullptr;
  return pthread_getspecific(g_thread_slot_key.load(std::memory_order_relaxed));
}

bool SetThreadSlotValue(void* value) {
  if (!g_have_thread_slot.load(std::memory_order_acquire)) return false;
  return pthread_setspecific(g_thread_slot_key.load(std::memory_order_relaxed), value) == 0;
}

}  // namespace zorbelt::platform
