// RegisterUSBMonitor: asks for the USB device-interface events of the hidden window, then fills
// the table once.
#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "enumeration.h"
#include "hot_plug.h"
#include "monitor.h"
#include "usb_interface_class.h"

namespace zorbelt {

void RegisterUSBMonitor(HWND window) {
  TraceEntry("RegisterUSBMonitor");
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  HDEVNOTIFY notification =
      RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (notification == nullptr) g_monitor.no_device_events.store(SystemCause());
  // Kept only so that an unload can end the registration along with the window.
  g_monitor.device_notification.store(notification);
  TraceMessage(notification != nullptr ? "RegisterUSBMonitor success" : "RegisterUSBMonitor fail");
  USB2InterfaceEnumerateDevices();
  TraceExit("RegisterUSBMonitor");
}

}  // namespace zorbelt
