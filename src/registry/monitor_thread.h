// The monitor thread: one per process, it owns the hidden window that receives device events.
#pragma once

#include "../platform/win32.h"

namespace zorbelt {

// The thread's procedure: its start-up, which creates the window (and with it registers for
// device events and fills the table), then the hidden window's message loop.
DWORD WINAPI MonitorThreadProc(LPVOID parameter);

// Starts MonitorThreadProc as the attach handler does: default security and stack, no
// parameter, runs at once. The result is not looked at.
void StartMonitorThread();

// Ends the monitor before the library is unloaded from a process that goes on, so that none of
// its code runs after the unload.
void StopMonitorThread();

// In a forked child, which has only the thread that forked: it has no monitor, no window and no
// registration, and gets no device events (Zorbelt_SetUSBNotify says so).
void ForgetParentsMonitor();

}  // namespace zorbelt
