// What each process that loads the library holds for itself; nothing here is shared between
// processes. Several threads read these without a lock, so each is an atomic. (The monitor's own
// state, its window among it, is in registry/monitor.h.)
#pragma once

#include <atomic>
#include <cstdint>

#include "../platform/log_file.h"
#include "../platform/win32.h"
#include "zorbelt.h"

namespace zorbelt {

// Any value but 0 means on. Set to 1 at attach, then by Zorbelt_SetUSBNotify.
inline std::atomic<std::uint8_t> g_trace_switch{0};
// The log file, open from attach to detach; kNoLogFile when none is open (or none could be).
inline std::atomic<platform::LogFile> g_log_file{platform::kNoLogFile};
// Recorded by the entry point on every call; the monitor's window class and window use it.
inline std::atomic<HINSTANCE> g_module_instance{nullptr};
// The application's callback, or null.
inline std::atomic<USBNotifyCallback> g_notify_callback{nullptr};

}  // namespace zorbelt
