// The wait of the first table lookups for the monitor's start-up: an event that the monitor sets
// once its start-up is over, and a flag that spares every later call the wait.
#include "monitor_ready.h"

#include <atomic>

#include "../frame/trace_log.h"
#include "../platform/win32.h"

namespace zorbelt {
namespace {

// Long enough for an enumeration of a machine full of USB devices; a monitor that is held up
// for longer (a caller holding the loader lock, say) costs this once and no more.
constexpr DWORD kStartUpWaitLimitMs = 5000;

std::atomic<bool> g_starting{false};
std::atomic<HANDLE> g_started{nullptr};  // manual-reset, set at the end of the start-up
std::atomic<DWORD> g_monitor_thread{0};

}  // namespace

void BeginMonitorStartUp() {
  g_monitor_thread.store(0);
  g_started.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_starting.store(true);
}

void EnterMonitorStartUp() {
  g_monitor_thread.store(GetCurrentThreadId());
}

void EndMonitorStartUp() {
  g_starting.store(false);
  if (HANDLE started = g_started.load()) SetEvent(started);
}

void AwaitMonitorStartUp() {
  if (!g_starting.load()) return;
  if (GetCurrentThreadId() == g_monitor_thread.load()) return;
  HANDLE started = g_started.load();
  if (started == nullptr) return;  // no event to wait on: go on as without the wait
  FlushTrace();
  if (WaitForSingleObject(started, kStartUpWaitLimitMs) != WAIT_OBJECT_0) {
    // Held up beyond the limit: later calls do not wait either.
    g_starting.store(false);
  }
}

void ReleaseMonitorStartUp() {
  g_starting.store(false);
  if (HANDLE started = g_started.exchange(nullptr)) CloseHandle(started);
}

}  // namespace zorbelt
