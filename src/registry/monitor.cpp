// The monitor's life: its stages, the thread procedure that goes through them, its start at
// attach, its end at an unload, and the wait of the first calls for its start-up.
#include "monitor.h"

#include "../frame/last_error.h"
#include "../frame/process_state.h"
#include "../frame/trace_log.h"
#include "../platform/monitor_thread_end.h"
#include "hot_plug.h"

namespace zorbelt {
namespace {

using Stage = MonitorStage;

// Long enough for an enumeration of a machine full of USB devices; a monitor that is held up
// for longer (a caller holding the loader lock, say) costs this once and no more.
constexpr DWORD kStartUpWaitLimitMs = 5000;

// The stages, each entered here and nowhere else. Every change is sequentially consistent: the
// thread publishes its window before it enters running, and the unload enters stopping before it
// looks for the window, so one of the two always ends the loop.

// Attach: a new thread is about to be made.
void EnterNotStarted() {
  g_monitor.stage.store(Stage::kNotStarted);
}

// The thread, as its procedure begins: false when an unload came first.
bool EnterStarting() {
  Stage expected = Stage::kNotStarted;
  return g_monitor.stage.compare_exchange_strong(expected, Stage::kStarting);
}

// The thread, once its window exists: false when an unload asked it to stop meanwhile.
bool EnterRunning() {
  Stage expected = Stage::kStarting;
  return g_monitor.stage.compare_exchange_strong(expected, Stage::kRunning);
}

// The unload: gives the stage the monitor was in. A parked monitor stays parked.
Stage EnterStopping() {
  Stage current = g_monitor.stage.load();
  while (current != Stage::kParked &&
         !g_monitor.stage.compare_exchange_weak(current, Stage::kStopping)) {
  }
  return current;
}

// The thread at its end, or the attach handler when no thread could be made.
void EnterParked() {
  g_monitor.stage.store(Stage::kParked);
}

// The start-up is over (or will never come): the calls that wait for it go on.
void SignalReady() {
  if (HANDLE ready = g_monitor.ready.load()) SetEvent(ready);
}

enum class StartUpOutcome { kCancelled, kNoWindow, kWindow };

// InitMsgWindow, then the window hidden; a stop that came meanwhile destroys it at once.
StartUpOutcome StartUp() {
  if (!EnterStarting()) return StartUpOutcome::kCancelled;  // unloaded before it began
  g_monitor.thread_id.store(GetCurrentThreadId());          // its own calls never wait for it
  const bool have_window = InitMsgWindow();
  if (!have_window) g_monitor.no_device_events.store(SystemCause());
  if (!have_window) EnterParked();
  const bool running = have_window && EnterRunning();
  SignalReady();
  if (!have_window) return StartUpOutcome::kNoWindow;
  HWND window = g_monitor.window.load();
  if (!running) {
    DestroyWindow(window);
  } else {
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
  }
  return StartUpOutcome::kWindow;
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) != 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// The window is gone: end what the thread registered, so that a later load starts afresh.
void ReleaseMonitorResources() {
  if (HDEVNOTIFY notification = g_monitor.device_notification.exchange(nullptr)) {
    UnregisterDeviceNotification(notification);
  }
  g_monitor.window.store(nullptr);
  if (g_monitor.window_class_registered.exchange(false)) {
    UnregisterClassA(kWindowClassName, g_module_instance.load(std::memory_order_relaxed));
  }
}

}  // namespace

bool MonitorStopping() {
  return g_monitor.stage.load() == Stage::kStopping;
}

DWORD WINAPI MonitorThreadProc(LPVOID) {
  // A thread of an earlier load that the unload overtook before it ever ran may start here when
  // the library was loaded again at the same address: it is not this load's monitor. (Only where
  // a new thread runs after the attach handler has stored its ID.)
  if (platform::ThreadsStartAfterAttach() && GetCurrentThreadId() != g_monitor.thread_id.load()) {
    return 0;
  }
  // Outside the loader lock: window, registration and enumeration are no calls for DllMain.
  const StartUpOutcome outcome = StartUp();
  if (outcome == StartUpOutcome::kWindow) {
    platform::ReleaseStartUpHold(g_monitor.start_up_hold.exchange(nullptr));
    RunMessageLoop();
  }
  if (outcome != StartUpOutcome::kCancelled) ReleaseMonitorResources();
  EnterParked();
  if (outcome != StartUpOutcome::kWindow) {
    // Nothing will ask this thread to stop: say it is done, then go, taking the start-up hold
    // with it so that the module outlives the thread's last instruction.
    if (HANDLE parked = g_monitor.parked.load()) SetEvent(parked);
    platform::EndMonitorWithoutLoop(g_monitor.start_up_hold.exchange(nullptr));
  }
  platform::ParkMonitorThread(g_monitor.parked.load());
  return 0;
}

void StartMonitor() {
  EnterNotStarted();
  g_monitor.thread_id.store(0);
  g_monitor.parked.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_monitor.ready.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_monitor.ready_wait_given_up.store(false);
  g_monitor.no_device_events.store(ERROR_SUCCESS);
  g_monitor.start_up_hold.store(
      platform::HoldModuleForStartUp(reinterpret_cast<const void*>(&MonitorThreadProc)));
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MonitorThreadProc, nullptr, 0, &id);
  if (thread == nullptr) {
    g_monitor.no_device_events.store(SystemCause());
    platform::DropStartUpHold(g_monitor.start_up_hold.exchange(nullptr));
    EnterParked();  // no monitor: nobody waits for one
    SignalReady();
  }
  g_monitor.thread.store(thread);
  g_monitor.thread_id.store(id);
}

void ForgetParentsMonitor() {
  g_monitor.thread.store(nullptr);
  g_monitor.thread_id.store(0);
  g_monitor.parked.store(nullptr);
  g_monitor.ready.store(nullptr);
  g_monitor.start_up_hold.store(nullptr);
  g_monitor.window.store(nullptr);
  g_monitor.window_class_registered.store(false);
  g_monitor.device_notification.store(nullptr);
  g_monitor.no_device_events.store(ERROR_SERVICE_NOT_ACTIVE);
  EnterParked();
}

void StopMonitor() {
  HANDLE thread = g_monitor.thread.exchange(nullptr);
  // The thread still reads `parked` until it has signalled it.
  HANDLE parked = g_monitor.parked.load();
  bool parked_handed_over = false;
  if (thread != nullptr) {
    if (EnterStopping() == Stage::kNotStarted) {
      platform::AbandonUnstartedMonitor(thread);
    } else {
      if (HWND window = g_monitor.window.load()) PostMessageA(window, kStopMonitorMessage, 0, 0);
      platform::AwaitMonitorParked(thread, parked);
      parked_handed_over = true;
    }
    CloseHandle(thread);
  }
  g_monitor.parked.store(nullptr);
  if (parked != nullptr && !parked_handed_over) CloseHandle(parked);
  EnterParked();
  if (HANDLE ready = g_monitor.ready.exchange(nullptr)) CloseHandle(ready);
}

void AwaitMonitorStartUp() {
  const Stage stage = g_monitor.stage.load();
  if (stage != Stage::kNotStarted && stage != Stage::kStarting) return;
  if (g_monitor.ready_wait_given_up.load()) return;
  if (GetCurrentThreadId() == g_monitor.thread_id.load()) return;
  HANDLE ready = g_monitor.ready.load();
  if (ready == nullptr) return;  // no event to wait on: go on as without the wait
  FlushTrace();
  if (WaitForSingleObject(ready, kStartUpWaitLimitMs) != WAIT_OBJECT_0) {
    g_monitor.ready_wait_given_up.store(true);  // held up beyond the limit
  }
}

}  // namespace zorbelt
