// The monitor thread: one per process, it owns the hidden window that receives device events and
// runs the window's message loop for the rest of the process's life, or until the library is
// unloaded from a process that goes on.
#include "monitor_thread.h"

#include <atomic>
#include <cstdint>

#include "../frame/process_state.h"
#include "../platform/monitor_shutdown.h"
#include "hot_plug.h"
#include "monitor_ready.h"
#include "notify_callback.h"
#include "table_lock.h"

namespace zorbelt {
namespace {

// Who got to the thread first: its start-up, or an unload that came before the thread started.
enum Stage : std::uint8_t { kCreated, kRunning, kCancelled };
std::atomic<std::uint8_t> g_stage{kCreated};
std::atomic<bool> g_have_window{false};

// Owned by the attach/detach handlers; the thread only signals `done` and is waited for.
std::atomic<HANDLE> g_monitor_thread{nullptr};
std::atomic<DWORD> g_monitor_thread_id{0};
std::atomic<HANDLE> g_monitor_done{nullptr};
// The extra reference on our module that keeps an unload from overtaking the start-up (Windows).
std::atomic<HMODULE> g_start_up_hold{nullptr};

// InitMsgWindow, then the window hidden. The calls that wait for the start-up go on once it is
// over, whatever its outcome.
void StartUp() {
  std::uint8_t expected = kCreated;
  if (!g_stage.compare_exchange_strong(expected, kRunning)) return;  // unloaded before it began
  EnterMonitorStartUp();
  const bool have_window = InitMsgWindow();
  EndMonitorStartUp();
  g_have_window.store(have_window);
  if (!have_window) return;
  HWND window = g_monitor_window.load();
  // The window is published before this test and the unload sets its flag before it looks for
  // the window (both sequentially consistent): one of them ends the loop.
  if (g_monitor_stop_requested.load()) {
    DestroyWindow(window);
  } else {
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
  }
}

// The window is gone: end what the thread registered, so that a later load starts afresh.
void ReleaseMonitorResources() {
  if (HDEVNOTIFY notification = g_device_notification.exchange(nullptr)) {
    UnregisterDeviceNotification(notification);
  }
  g_monitor_window.store(nullptr);
  if (g_window_class_registered.exchange(false)) {
    UnregisterClassA(kWindowClassName, g_module_instance.load(std::memory_order_relaxed));
  }
}

}  // namespace

DWORD WINAPI MonitorThreadProc(LPVOID) {
  // A thread of an earlier load that the unload overtook before it ever ran may start here when
  // the library was loaded again at the same address: it is not this load's monitor. (Only where
  // a new thread runs after the attach handler has stored its ID.)
  if (platform::kThreadsStartAfterAttach && GetCurrentThreadId() != g_monitor_thread_id.load()) {
    return 0;
  }
  // Outside the loader lock: window, registration and enumeration are no calls for DllMain.
  StartUp();
  if (g_stage.load() == kRunning) {
    if (g_have_window.load()) {
      platform::ReleaseStartUpHold(g_start_up_hold.exchange(nullptr));
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    ReleaseMonitorResources();
  }
  if (!g_have_window.load()) {
    // Nothing will ask this thread to stop: say it is done, then go, taking the start-up hold
    // with it so that the module outlives the thread's last instruction.
    if (HANDLE done = g_monitor_done.load()) SetEvent(done);
    platform::EndMonitorWithoutLoop(g_start_up_hold.exchange(nullptr));
  }
  platform::ParkMonitorThread(g_monitor_done.load());
  return 0;
}

void StartMonitorThread() {
  g_stage.store(kCreated);
  g_have_window.store(false);
  g_monitor_stop_requested.store(false);
  g_monitor_done.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  BeginMonitorStartUp();
  g_start_up_hold.store(
      platform::HoldModuleForStartUp(reinterpret_cast<const void*>(&MonitorThreadProc)));
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MonitorThreadProc, nullptr, 0, &id);
  if (thread == nullptr) {
    platform::DropStartUpHold(g_start_up_hold.exchange(nullptr));
    EndMonitorStartUp();  // no monitor: nobody waits for one
  }
  g_monitor_thread.store(thread);
  g_monitor_thread_id.store(id);
}

void StopMonitorThread() {
  HANDLE thread = g_monitor_thread.exchange(nullptr);
  // The thread still reads `done` until it has signalled it.
  HANDLE done = g_monitor_done.load();
  bool done_handed_over = false;
  if (thread != nullptr) {
    std::uint8_t expected = kCreated;
    if (g_stage.compare_exchange_strong(expected, kCancelled)) {
      platform::AbandonUnstartedMonitor(thread);
    } else {
      g_monitor_stop_requested.store(true);
      if (HWND window = g_monitor_window.load()) PostMessageA(window, kStopMonitorMessage, 0, 0);
      platform::AwaitMonitorEnd(thread, done);
      done_handed_over = true;
    }
    CloseHandle(thread);
  }
  g_monitor_done.store(nullptr);
  if (done != nullptr && !done_handed_over) CloseHandle(done);
  ReleaseMonitorStartUp();
  ReleaseTableLock();
  ReleaseCallbackLock();
}

}  // namespace zorbelt
