// Whether the entry point may wait for one of the library's own threads to end. On Windows the
// detach reason runs under the loader lock, which a thread needs in order to start or end, so a
// wait there deadlocks; the host's loader holds no such lock.
#pragma once

namespace zorbelt::platform {

#ifdef _WIN32
inline constexpr bool kDetachMayWaitForThreads = false;
#else
inline constexpr bool kDetachMayWaitForThreads = true;
#endif

}  // namespace zorbelt::platform
