// The monitor thread. Its window and message loop come with the hot-plug monitor; until then it
// has nothing to do and ends at once.
#include "monitor_thread.h"

#include <atomic>

#include "../platform/loader_lock.h"

namespace zorbelt {
namespace {
// Kept only so that an unload can make sure the thread has left our code.
std::atomic<HANDLE> g_monitor_thread{nullptr};
}  // namespace

DWORD WINAPI MonitorThreadProc(LPVOID) { return 0; }

void StartMonitorThread() {
  g_monitor_thread.store(CreateThread(nullptr, 0, MonitorThreadProc, nullptr, 0, nullptr));
}

void StopMonitorThread() {
  HANDLE thread = g_monitor_thread.exchange(nullptr);
  if (thread == nullptr) return;
  if (platform::kDetachMayWaitForThreads) {
    WaitForSingleObject(thread, INFINITE);
  } else if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
    // Not yet started (it waits for the loader lock we hold) or about to return: it holds
    // nothing, and must not start in code that is about to be unmapped.
    TerminateThread(thread, 0);
  }
  CloseHandle(thread);
}

}  // namespace zorbelt
