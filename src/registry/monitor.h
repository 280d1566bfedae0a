// The monitor of this process: the thread that owns the hidden window receiving device events,
// from its start at attach to its end (at process exit, or when the library is unloaded from a
// process that goes on). Its whole state is one record, MonitorState, and each of its stages is
// entered by one function of monitor.cpp:
//
//   not started  the attach handler made the thread (EnterNotStarted)
//   starting     its procedure began: window, registration, enumeration (EnterStarting, only
//                from not started)
//   running      its window exists and its message loop runs (EnterRunning, only from starting)
//   stopping     the unload asked it to end (EnterStopping, from any stage but parked; from not
//                started the thread never begins its start-up)
//   parked       it runs no more code of ours: its loop ended, it had no window, or there never
//                was a thread (EnterParked)
//
// The platform's part, how such a thread may end, is in platform/monitor_thread_end.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "../platform/win32.h"

namespace zorbelt {

enum class MonitorStage : std::uint8_t {
  kNotStarted,  // made by the attach handler; its procedure has not begun
  kStarting,    // the procedure creates the window, registers for events, fills the table
  kRunning,     // the window's message loop runs
  kStopping,    // the unload asked the monitor to end
  kParked,      // the thread runs no more code of ours (or there never was one)
};

// One record per process. Each field says who writes it; everyone may read it.
struct MonitorState {
  // Written by the stage functions of monitor.cpp only.
  std::atomic<MonitorStage> stage{MonitorStage::kParked};
  // The thread's handle: made and closed by the attach and detach handlers; the thread never
  // touches it.
  std::atomic<HANDLE> thread{nullptr};
  // The thread's ID: stored by the attach handler, and by the thread itself as it starts up
  // (where it may run before CreateThread has returned).
  std::atomic<DWORD> thread_id{0};
  // Manual-reset event the thread signals as it parks: made by the attach handler, handed over
  // to the platform by the detach handler (platform::AwaitMonitorParked).
  std::atomic<HANDLE> parked{nullptr};
  // Manual-reset event set once the start-up is over, whatever came of it: made by the attach
  // handler, closed by the detach handler; the calls that look adapters up wait for it.
  std::atomic<HANDLE> ready{nullptr};
  // Set by a call whose wait for `ready` ran out: later calls do not wait either.
  std::atomic<bool> ready_wait_given_up{false};
  // The extra reference on our module that keeps an unload from overtaking the start-up
  // (Windows): taken by the attach handler, released by the thread.
  std::atomic<HMODULE> start_up_hold{nullptr};
  // The hidden window, or null: written by InitMsgWindow and by the thread once it is gone.
  std::atomic<HWND> window{nullptr};
  // Whether InitMsgWindow registered the class, which the thread unregisters on its way out.
  std::atomic<bool> window_class_registered{false};
  // The window's registration for device events: written by RegisterUSBMonitor, ended by the
  // thread on its way out.
  std::atomic<HDEVNOTIFY> device_notification{nullptr};
  // Why no device event reaches this process, so that its callback is never called: the code of
  // the start-up step that failed (the thread, the window, the registration: written by that
  // step), or ERROR_SERVICE_NOT_ACTIVE in a child forked from the process that had the monitor.
  // 0 while events come (or the start-up is not over).
  std::atomic<DWORD> no_device_events{0};
};

inline MonitorState g_monitor;

// Posted to the hidden window by an unload that leaves the process running: the window destroys
// itself, which ends the monitor's message loop. Acted on only while the monitor is stopping.
inline constexpr UINT kStopMonitorMessage = WM_APP + 0x5A0;

// Whether the unload asked the monitor to end (the stage is stopping).
bool MonitorStopping();

// The thread's procedure: its start-up, which creates the window (and with it registers for
// device events and fills the table), then the hidden window's message loop.
DWORD WINAPI MonitorThreadProc(LPVOID parameter);

// Run by the attach handler: starts MonitorThreadProc with default security and stack, no
// parameter, running at once. A thread that cannot be made leaves the process without a monitor:
// no window, no events, nobody waits for a start-up.
void StartMonitor();

// Run by the detach handler of a process that goes on: ends the monitor, so that none of its code
// runs after the unload, and releases what StartMonitor made.
void StopMonitor();

// In a forked child, which has only the thread that forked: it has no monitor, no window and no
// registration of its own, and gets no device events (Zorbelt_SetUSBNotify says so).
void ForgetParentsMonitor();

// Waits, a few seconds at most, for the monitor's start-up to end, so that a program's first call
// finds the adapters that are plugged in. Returns at once after it, on the monitor thread itself,
// and when no monitor runs.
void AwaitMonitorStartUp();

}  // namespace zorbelt
