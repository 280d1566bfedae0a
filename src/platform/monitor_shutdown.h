// How the monitor thread leaves the library when the library is unloaded from a process that
// goes on.
//
// Windows: the detach reason runs under the loader lock, which a thread needs to end, so the
// handler cannot wait for the thread itself. The thread, once its window is gone and its class
// unregistered, signals an event and parks in an alertable wait inside the system
// (SignalObjectAndWait, atomically, so no instruction of ours runs after the signal); the handler
// waits for that event and queues ExitThread to it as an APC. The thread then ends in system code
// and never returns into the unmapped library. Pinning the module instead would keep the monitor
// calling an application callback whose own module may be gone.
// Start-up hold (Windows): the monitor starts up in its own procedure, outside the loader lock,
// and while it does the library holds one more reference on its own module, released by the
// thread once it is in its loop (see HoldModuleForStartUp). An unload therefore always finds a
// monitor that has started and can be asked to stop, and never waits under the loader lock for a
// start-up that needs that lock itself; the thread that never ran is only met at process exit,
// which does not stop the monitor.
// Host: the loader holds no such lock; the thread returns and the handler joins it.
#pragma once

#include "win32.h"

namespace zorbelt::platform {

#ifdef _WIN32

// A new thread runs no code of ours before the attach handler that made it has returned: it
// needs the loader lock, which that handler holds, for its thread-attach notices.
inline constexpr bool kThreadsStartAfterAttach = true;

// Taken by the attach handler: one more reference on the module that holds `address`, so that
// an unload cannot overtake the monitor's start-up: a FreeLibrary that comes first only drops
// the application's reference, and the module goes when this hold is released.
inline HMODULE HoldModuleForStartUp(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(address),
                          &module)) {
    return nullptr;
  }
  return module;
}

// Called by the monitor thread once it is ready to run its loop: a short thread runs the
// system's FreeLibrary for it, so that a detach that follows runs on that thread and never on the
// monitor. If that thread cannot be made, the hold stays and the library stays loaded: safe.
inline void ReleaseStartUpHold(HMODULE module) {
  if (module == nullptr) return;
  HANDLE releaser = CreateThread(
      nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(&FreeLibrary)), module,
      0, nullptr);
  if (releaser != nullptr) CloseHandle(releaser);
}

// When no monitor thread could be started, nothing else will release the hold.
inline void DropStartUpHold(HMODULE module) {
  if (module != nullptr) FreeLibrary(module);
}

// The end of a monitor that has no loop to run: the hold goes with the thread, in system code.
inline void EndMonitorWithoutLoop(HMODULE module) {
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
}

// Called by the monitor thread as its very last act: signals `done` and never returns.
[[noreturn]] inline void ParkMonitorThread(HANDLE done) {
  // The thread waits, alertably, for its own end, which only the ExitThread APC brings. Wine
  // repeats the whole signal-and-wait when something interrupts the wait (a suspension, a system
  // APC), so `done` must stay a valid event for as long as the thread waits: see AwaitMonitorEnd.
  if (done != nullptr) SignalObjectAndWait(done, GetCurrentThread(), INFINITE, TRUE);
  for (;;) SleepEx(INFINITE, TRUE);
}

// Called by the detach handler once the thread was asked to stop. It takes `done`: the parked
// thread may signal it again until the APC has ended the thread, after this library is gone, and
// a handle closed by then would fail that wait and return into unmapped code. So the event stays
// open, one handle for each unload of a process that goes on.
inline void AwaitMonitorEnd(HANDLE thread, HANDLE done) {
  WaitForSingleObject(done, INFINITE);
  // ExitThread is the system's: the APC runs no code of ours.
  QueueUserAPC(reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(&ExitThread)), thread, 0);
}

// A thread that has not reached its procedure yet waits for the loader lock we hold, and would
// start in unmapped code after the unload. It is given ExitThread as an APC: a new thread runs
// the APCs queued to it while the loader starts it, before its procedure is called, so it ends
// there. (TerminateThread on a thread that is still starting takes down 32-bit Wine.) With the
// start-up hold an unload cannot come that early; this stays as the last resort.
inline void AbandonUnstartedMonitor(HANDLE thread) {
  QueueUserAPC(reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(&ExitThread)), thread, 0);
}

#else

inline constexpr bool kThreadsStartAfterAttach = false;  // a thread may run at once

inline HMODULE HoldModuleForStartUp(const void*) {
  return nullptr;
}
inline void ReleaseStartUpHold(HMODULE) {}
inline void DropStartUpHold(HMODULE) {}
inline void EndMonitorWithoutLoop(HMODULE) {}

inline void ParkMonitorThread(HANDLE done) {
  if (done != nullptr) SetEvent(done);
}

inline void AwaitMonitorEnd(HANDLE thread, HANDLE done) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(done);
}

// The thread sees that it was cancelled as soon as it starts, and returns.
inline void AbandonUnstartedMonitor(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
}

#endif

}  // namespace zorbelt::platform
