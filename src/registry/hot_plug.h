// The hot-plug monitor's operations: the hidden window that receives device events, its
// registration for them, and the handler that keeps the table current.
#pragma once

#include "../platform/win32.h"

namespace zorbelt {

inline constexpr char kWindowClassName[] = "HideWin";
inline constexpr char kWindowTitle[] = "The hide window";

// Registers the class "HideWin" and creates the hidden window (which registers for device
// events and runs the enumeration while it is being created). True when a window exists.
bool InitMsgWindow();

LRESULT CALLBACK HideWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers `window` for USB device-interface events, then runs the enumeration.
void RegisterUSBMonitor(HWND window);

// One WM_DEVICECHANGE: `event` and `record` are its two parameters.
void MonitoUSB(WPARAM event, LPARAM record);

}  // namespace zorbelt
