// The host: the monitor thread's start and end where the loader holds no lock (see
// monitor_thread_end.h for the contract of each call). The thread returns from its procedure and
// the detach handler joins it; no hold on the module is needed.
#include "../monitor_thread_end.h"

namespace zorbelt::platform {

bool ThreadsStartAfterAttach() {
  return false;  // a thread may run at once, before CreateThread has returned
}

HMODULE HoldModuleForStartUp(const void*) {
  return nullptr;
}

void ReleaseStartUpHold(HMODULE) {}

void DropStartUpHold(HMODULE) {}

void EndMonitorWithoutLoop(HMODULE) {}

void ParkMonitorThread(HANDLE parked) {
  if (parked != nullptr) SetEvent(parked);
}

void AwaitMonitorParked(HANDLE thread, HANDLE parked) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(parked);
}

// The thread sees that it was cancelled as soon as it starts, and returns.
void AbandonUnstartedMonitor(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
}

}  // namespace zorbelt::platform
