// Windows: the monitor thread's start-up hold and its end inside the system (see
// monitor_thread_end.h for the contract of each call).
//
// The detach reason runs under the loader lock, which a thread needs to end, so the handler
// cannot wait for the thread itself. The thread, once its window is gone and its class
// unregistered, signals an event and parks in an alertable wait inside the system
// (SignalObjectAndWait, atomically, so no instruction of ours runs after the signal); the handler
// waits for that event and queues ExitThread to it as an APC. The thread then ends in system code
// and never returns into the unmapped library. Pinning the module instead would keep the monitor
// calling an application callback whose own module may be gone.
//
// The monitor starts up in its own procedure, outside the loader lock, and while it does the
// library holds one more reference on its own module, released by the thread once it is in its
// loop. An unload therefore always finds a monitor that has started and can be asked to stop,
// and never waits under the loader lock for a start-up that needs that lock itself; the thread
// that never ran is only met at process exit, which does not stop the monitor.
#include "../monitor_thread_end.h"

namespace zorbelt::platform {
namespace {

// ExitThread and FreeLibrary are the system's: as an APC or a thread procedure they run no code
// of ours.
PAPCFUNC ExitThreadApc() {
  return reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(&ExitThread));
}

}  // namespace

bool ThreadsStartAfterAttach() {
  return true;
}

HMODULE HoldModuleForStartUp(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(address),
                          &module)) {
    return nullptr;
  }
  return module;
}

// A short thread runs the system's FreeLibrary, so that a detach that follows runs on that thread
// and never on the monitor. If that thread cannot be made, the hold stays and the library stays
// loaded: safe.
void ReleaseStartUpHold(HMODULE hold) {
  if (hold == nullptr) return;
  HANDLE releaser = CreateThread(
      nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(&FreeLibrary)), hold, 0,
      nullptr);
  if (releaser != nullptr) CloseHandle(releaser);
}

void DropStartUpHold(HMODULE hold) {
  if (hold != nullptr) FreeLibrary(hold);
}

void EndMonitorWithoutLoop(HMODULE hold) {
  if (hold != nullptr) FreeLibraryAndExitThread(hold, 0);
}

// The thread waits, alertably, for its own end, which only the ExitThread APC brings. Wine
// repeats the whole signal-and-wait when something interrupts the wait (a suspension, a system
// APC), so `parked` must stay a valid event for as long as the thread waits: see
// AwaitMonitorParked.
void ParkMonitorThread(HANDLE parked) {
  if (parked != nullptr) SignalObjectAndWait(parked, GetCurrentThread(), INFINITE, TRUE);
  for (;;) SleepEx(INFINITE, TRUE);
}

// The parked thread may signal `parked` again until the APC has ended it, after this library is
// gone, and a handle closed by then would fail that wait and return into unmapped code. So the
// event stays open, one handle for each unload of a process that goes on.
void AwaitMonitorParked(HANDLE thread, HANDLE parked) {
  WaitForSingleObject(parked, INFINITE);
  QueueUserAPC(ExitThreadApc(), thread, 0);
}

// A thread that has not reached its procedure yet waits for the loader lock we hold, and would
// start in unmapped code after the unload. It is given ExitThread as an APC: a new thread runs
// the APCs queued to it while the loader starts it, before its procedure is called, so it ends
// there. (TerminateThread on a thread that is still starting takes down 32-bit Wine.) With the
// start-up hold an unload cannot come that early; this stays as the last resort.
void AbandonUnstartedMonitor(HANDLE thread) {
  QueueUserAPC(ExitThreadApc(), thread, 0);
}

}  // namespace zorbelt::platform
