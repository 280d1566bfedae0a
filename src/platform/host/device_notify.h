// Host stand-in: device notifications. Events of the simulated bus become WM_DEVICECHANGE
// messages, sent to this process's windows in the order Windows uses: DBT_DEVNODES_CHANGED to
// every top-level window, then an interface arrival or removal to the windows registered for its
// class; volume and port events go to every top-level window without registration.
#pragma once

#include "window.h"

extern "C" {

inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

inline constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
inline constexpr DWORD DBT_DEVTYP_PORT = 0x00000003;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;

inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

// dbcc_size covers the name and its NUL.
struct DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_A = DEV_BROADCAST_DEVICEINTERFACE_A*;

struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;  // bit 0: drive A:
  WORD dbcv_flags;
};
using PDEV_BROADCAST_VOLUME = DEV_BROADCAST_VOLUME*;

struct DEV_BROADCAST_PORT_A {
  DWORD dbcp_size;
  DWORD dbcp_devicetype;
  DWORD dbcp_reserved;
  char dbcp_name[1];
};
using PDEV_BROADCAST_PORT_A = DEV_BROADCAST_PORT_A*;

// A window (DEVICE_NOTIFY_WINDOW_HANDLE, optionally DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) with a
// DEV_BROADCAST_DEVICEINTERFACE_A filter of at least its fixed size: the window then gets the
// arrivals and removals of interfaces of the filter's class (of every class with the flag).
// Null with ERROR_INVALID_PARAMETER for a bad window or flags, ERROR_INVALID_DATA for a bad
// filter, ERROR_SERVICE_NOT_ACTIVE when the bus cannot be reached. The first registration of
// the process starts listening to the bus, for the rest of the process's life.
HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a value that is not a registration of this process.
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY notification);

}  // extern "C"

namespace zorbelt::sim {
struct DeviceEvent;
}

// For tests and tools of the host build: the delivery of bus events within this process.
extern "C" {

// Hands one bus event to this process's delivery, as the bus's listener does, and waits until
// every window concerned has handled it, or until the patience below runs out (a window whose
// thread does not fetch messages must not hold up the bus and every other process). Delivery
// then goes on without the caller; later events queue behind it in order.
void zorbelt_host_deliver_device_event(const zorbelt::sim::DeviceEvent* event);
// Waits, without limit, until every event handed to delivery so far has been handled by every
// window concerned.
void zorbelt_host_wait_device_events();
// Both waits handle what is sent to the calling thread's own windows meanwhile, so a window's
// own thread may call them.
//
// How long a delivery waits for stuck windows, in milliseconds (5000 at first, as Windows
// counts a window hung after five seconds without fetching messages; INFINITE: no limit).
void zorbelt_host_set_device_event_patience(DWORD milliseconds);
}
