// The host: the fork handler through pthread_atfork (see fork_child.h).
#include "../fork_child.h"

#include <pthread.h>

namespace zorbelt::platform {

void WhenForked(void (*in_child)()) {
  pthread_atfork(nullptr, nullptr, in_child);
}

}  // namespace zorbelt::platform
