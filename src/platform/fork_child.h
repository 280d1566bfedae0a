// A child that fork() makes without exec, on the host (Windows has no fork): it is a process of
// its own to the library, with its own identity and no handle, monitor or lock handle of the
// parent's, whose values mean nothing in it (the host stand-in gives a forked child a handle
// table of its own).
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
