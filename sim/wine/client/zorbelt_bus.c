/* Plugging and unplugging through the bus's control device, one handle per request. */
#include "zorbelt_bus.h"

#include <windows.h>

#include <string.h>

#include "vbus_proto.h"

static unsigned long serial_request(DWORD code, const char* serial) {
  struct vbus_serial request;
  HANDLE bus;
  DWORD bytes = 0, error = 0;
  if (serial == NULL || strlen(serial) >= sizeof request.text) return ERROR_INVALID_PARAMETER;
  memset(&request, 0, sizeof request);
  strcpy(request.text, serial);
  /* Without FILE_FLAG_OVERLAPPED the request is waited for to its end. */
  bus =
      CreateFileA(VBUS_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (bus == INVALID_HANDLE_VALUE) return GetLastError();
  if (!DeviceIoControl(bus, code, &request, sizeof request, NULL, 0, &bytes, NULL))
    error = GetLastError();
  CloseHandle(bus);
  return error;
}

unsigned long zorbelt_bus_plug(const char* serial) {
  return serial_request(VBUS_IOCTL_PLUG, serial);
}

unsigned long zorbelt_bus_unplug(const char* serial) {
  return serial_request(VBUS_IOCTL_UNPLUG, serial);
}
