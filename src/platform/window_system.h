// Readies the window system before the monitor's start-up, which runs under the loader lock.
//
// Wine loads its display driver on a process's first window call, through the loader, while it
// holds its own window-system lock. Were that first call the monitor's (under the loader lock)
// at the moment another thread of the application made its own first window call, each thread
// would hold the lock the other waits for. Making one such call on the loading thread, before the
// monitor exists, leaves nothing to load later. On Windows the call is merely cheap.
#pragma once

#include "win32.h"

namespace zorbelt::platform {

#ifdef _WIN32
inline void PrepareWindowSystem() {
  GetDesktopWindow();
}
#else
inline void PrepareWindowSystem() {}  // the stand-in's windows need no driver
#endif

}  // namespace zorbelt::platform
