// InitMsgWindow and HideWindowProc: the hidden top-level window of the monitor thread.
#include "../frame/process_state.h"
#include "../frame/trace_lines.h"
#include "../frame/trace_lines.h"
#include "hot_plug.h"
#include "monitor.h"

namespace zorbelt {

bool InitMsgWindow() {
  TraceEntry("InitMsgWindow");
  HINSTANCE instance = g_module_instance.load(std::memory_order_relaxed);
  WNDCLASSA window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = HideWindowProc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = kWindowClassName;
  if (RegisterClassA(&window_class) == 0) {
    TraceMessage("InitMsgWindow fail");
    return false;
  }
  g_monitor.window_class_registered.store(true);
  // WM_CREATE is handled inside this call: registration and enumeration are done when it returns.
  HWND window =
      CreateWindowExA(0, kWindowClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 300, 400, nullptr, nullptr, instance, nullptr);
  g_monitor.window.store(window);
  TraceExit("InitMsgWindow");
  return window != nullptr;
}

LRESULT CALLBACK HideWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      TraceMessage("WM_CREATE");
      RegisterUSBMonitor(window);
      return 0;
    case WM_DESTROY:
      TraceMessage("WM_DESTROY");
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      TraceMessage("WM_CLOSE");
      CloseWindow(window);  // only minimises: the monitor goes on
      return 0;
    case WM_DEVICECHANGE:
      TraceMessage("WM_DEVICECHANGE");
      MonitoUSB(wparam, lparam);
      return 0;
    case kStopMonitorMessage:
      // Anyone on the desktop can post this number; only our own unload may end the monitor.
      if (MonitorStopping()) {
        DestroyWindow(window);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace zorbelt
