// The host: the per-thread pointer as a POSIX thread key (see thread_slot.h). A key rather than a
// thread_local: with a thread_local here, the sanitizer build's leak check crashed at the exit of
// programs that load the library with dlopen.
#include "../thread_slot.h"

#include <pthread.h>

namespace zorbelt::platform {
namespace {

pthread_key_t ThreadSlotKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, nullptr);
    return made;
  }();
  return key;
}

}  // namespace

void CreateThreadSlot() {
  ThreadSlotKey();
}

void DeleteThreadSlot() {}

void* ThreadSlotValue() {
  return pthread_getspecific(ThreadSlotKey());
}

bool SetThreadSlotValue(void* value) {
  return pthread_setspecific(ThreadSlotKey(), value) == 0;
}

}  // namespace zorbelt::platform
