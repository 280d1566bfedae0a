// A child that fork() makes without exec, on the host (Windows has no fork): it is a process of
// its own to the library, with its own identity and none of the parent's handles, monitor or
// locks. The child's copies of those are the parent's: a lock its monitor held at the fork would
// stay held for good, and an adapter opened through the parent's handle would count as the
// parent's.
#pragma once

#ifndef _WIN32
#include <pthread.h>
#endif

namespace zorbelt::platform {

// `in_child` runs in the child just after each fork, for as long as the library is loaded (the
// system drops the handler when the library is unloaded).
inline void WhenForked(void (*in_child)()) {
#ifdef _WIN32
  (void)in_child;
#else
  pthread_atfork(nullptr, nullptr, in_child);
#endif
}

}  // namespace zorbelt::platform
