// How the monitor thread starts and ends where the library may be unloaded from a process that
// goes on: the calls whose work differs between Windows and the host, each with one contract.
// The monitor (registry/monitor.cpp) makes these calls and no other of its own that differ.
//
// Windows runs the detach reason under the loader lock, which a thread needs in order to start
// or end, so the detach handler can neither wait for a thread to end nor let one return into a
// library that is about to be unmapped. The monitor therefore parks inside the system and the
// handler ends it there with an APC (on_windows/monitor_thread_end.cpp). The host's loader holds
// no such lock: the thread returns and the handler joins it (on_host/monitor_thread_end.cpp).
#pragma once

#include "win32.h"

namespace zorbelt::platform {

// Whether a new thread runs no code of ours before the attach handler that made it has returned
// (Windows: it needs the loader lock that handler holds). Where it does, the monitor can tell
// by its thread ID whether it is the thread of this load.
bool ThreadsStartAfterAttach();

// Taken by the attach handler before the monitor starts: one more reference on the module that
// holds `address`, so that an unload cannot overtake the monitor's start-up. Null where no such
// hold is needed, or none could be taken.
HMODULE HoldModuleForStartUp(const void* address);

// Called by the monitor once it is ready to run its loop: gives the hold back in a way that a
// detach which follows never runs on the monitor thread. With a null hold, nothing.
void ReleaseStartUpHold(HMODULE hold);

// Called by the attach handler when no monitor thread could be made: gives the hold back.
void DropStartUpHold(HMODULE hold);

// Called by a monitor that has no loop to run (no window), after it has signalled `parked`: ends
// the thread together with the hold, so that the module outlives the thread's last instruction.
// Returns only where there is no hold to take along (the host): the caller goes on parking.
void EndMonitorWithoutLoop(HMODULE hold);

// The monitor's last call. Signals `parked` (when not null); from then on the unload may end the
// thread at any moment, and no code of the library may run on it. Returns only where the system
// lets the thread run back out of the library (the host, whose unload joins it); the procedure
// then returns at once. On Windows it waits inside the system until the unload ends the thread.
void ParkMonitorThread(HANDLE parked);

// Called by the detach handler after asking the monitor to stop: returns once the thread has
// parked (Windows) or ended (host), and takes over `parked`, which the caller must not close.
void AwaitMonitorParked(HANDLE thread, HANDLE parked);

// Called by the detach handler for a monitor thread that has not reached its procedure: makes
// sure it never runs any code of ours, and returns once that is so.
void AbandonUnstartedMonitor(HANDLE thread);

}  // namespace zorbelt::platform
