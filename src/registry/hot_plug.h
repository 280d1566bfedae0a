// The hot-plug monitor's operations: the hidden window that receives device events, its
// registration for them, and the handler that keeps the table current.
#pragma once

#include <atomic>

#include "../platform/win32.h"

namespace zorbelt {

inline constexpr char kWindowClassName[] = "HideWin";
inline constexpr char kWindowTitle[] = "The hide window";

// Posted to the hidden window by an unload that leaves the process running: the window destroys
// itself, which ends the monitor's message loop. Acted on only once the unload asked for it.
inline constexpr UINT kStopMonitorMessage = WM_APP + 0x5A0;
inline std::atomic<bool> g_monitor_stop_requested{false};

// Whether InitMsgWindow registered the class, which the monitor unregisters when it stops.
inline std::atomic<bool> g_window_class_registered{false};

// The notification registration of this process's window, ended when the monitor stops.
inline std::atomic<HDEVNOTIFY> g_device_notification{nullptr};

// Why no device event reaches this process, so that its callback is never called: the code of
// the step of the monitor's start-up that failed (the thread, the window, the registration), or
// ERROR_SERVICE_NOT_ACTIVE in a child forked from the process that had the monitor. 0 while
// events come (or the start-up is not over).
inline std::atomic<DWORD> g_no_device_events{0};

// Registers the class "HideWin" and creates the hidden window (which registers for device
// events and runs the enumeration while it is being created). True when a window exists.
bool InitMsgWindow();

LRESULT CALLBACK HideWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers `window` for USB device-interface events, then runs the enumeration.
void RegisterUSBMonitor(HWND window);

// One WM_DEVICECHANGE: `event` and `record` are its two parameters.
void MonitoUSB(WPARAM event, LPARAM record);

}  // namespace zorbelt
