// The monitor thread: one per process, it owns the hidden window that receives device events.
#pragma once

#include "../platform/win32.h"

namespace zorbelt {

// The thread's procedure: the hidden window's message loop (after its start-up, which creates
// the window, unless the thread-attach notice ran it).
DWORD WINAPI MonitorThreadProc(LPVOID parameter);

// Called by the entry point for each thread that starts in the process; on the monitor thread
// it may run the monitor's start-up there (see platform/monitor_shutdown.h).
void MonitorThreadAttached();

// Starts MonitorThreadProc as the attach handler does: default security and stack, no
// parameter, runs at once. The result is not looked at.
void StartMonitorThread();

// Ends the monitor before the library is unloaded from a process that goes on, so that none of
// its code runs after the unload.
void StopMonitorThread();

}  // namespace zorbelt
