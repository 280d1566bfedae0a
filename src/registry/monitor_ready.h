// Whether this process's monitor has finished its start-up (class, window, registration for
// device events, enumeration). The calls that look adapters up in the table wait for it, so that
// a program's first call finds the adapters that are plugged in.
#pragma once

namespace zorbelt {

// The load is about to start its monitor: calls wait from now on.
void BeginMonitorStartUp();
// Run on the monitor thread as its start-up begins, so that its own calls never wait.
void EnterMonitorStartUp();
// The start-up is over, whatever came of it, or no monitor could be started: nobody waits now.
void EndMonitorStartUp();
// Waits, a few seconds at most, for the monitor's start-up to end. Returns at once after it, on
// the monitor thread itself, and when no monitor runs.
void AwaitMonitorStartUp();
// The unload: releases what the wait used.
void ReleaseMonitorStartUp();
// In a forked child: no start-up to wait for, and the parent's event is none of the child's.
void ForgetParentsMonitorStartUp();

}  // namespace zorbelt
