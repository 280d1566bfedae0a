// Zorbelt_SetUSBNotify: the process's trace switch and hot-plug callback.
#include "../frame/process_state.h"
#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "monitor.h"
#include "notify_callback.h"
#include "zorbelt.h"

extern "C" uint8_t ZORBELT_CALL Zorbelt_SetUSBNotify(uint8_t trace, USBNotifyCallback callback) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceEntry("Zorbelt_SetUSBNotify");  // obeys the switch as it was
  // Once this returns, the monitor is registered for device events: the callback hears of every
  // adapter plugged in from then on, and the table holds those plugged in before.
  AwaitMonitorStartUp();
  // A callback that will never be called is the caller's to know: in the log and the code.
  const DWORD no_events =
      callback != nullptr ? g_monitor.no_device_events.load() : DWORD{ERROR_SUCCESS};
  if (no_events != ERROR_SUCCESS) {
    TraceMessage(
        "Zorbelt_SetUSBNotify: no device events reach this process, so the callback "
        "will not be called");
  }
  g_notify_callback.store(callback, std::memory_order_release);
  // A call of the callback it replaces may be running on the monitor thread: it ends first.
  AwaitCallbackCalls();
  g_trace_switch.store(trace, std::memory_order_relaxed);
  TraceExit("Zorbelt_SetUSBNotify");    // obeys the new switch
  return ReturnWithCode(0, no_events);  // the result means nothing
}
