/* Installs the virtual bus driver into the current Wine prefix: copies the .sys, creates its
 * kernel service and the root device that makes the PnP manager load it, starts it, and waits
 * until its control device answers. Usage: vbus_install PATH\zorbelt_vbus.sys */
#include <windows.h>
#include <setupapi.h>
#include <initguid.h>
#include <devguid.h>
#include <stdio.h>
#include <string.h>

#include "vbus_proto.h"

static int fail(const char* what) {
  fprintf(stderr, "vbus_install: %s failed, error %lu\n", what, GetLastError());
  return 1;
}

static int copy_driver(const char* source, char* target, size_t size) {
  UINT n = GetSystemDirectoryA(target, (UINT)size);
  if (n == 0 || n + sizeof("\\drivers\\" VBUS_DRIVER_FILE) > size)
    return fail("GetSystemDirectoryA");
  strcat(target, "\\drivers\\" VBUS_DRIVER_FILE);
  if (!CopyFileA(source, target, FALSE)) return fail("CopyFileA");
  return 0;
}

static int create_service(SC_HANDLE manager, const char* binary, SC_HANDLE* service) {
  *service = CreateServiceA(manager, VBUS_SERVICE_NAME, "Zorbelt virtual bus", SERVICE_ALL_ACCESS,
                            SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            binary, NULL, NULL, NULL, NULL, NULL);
  if (!*service && GetLastError() == ERROR_SERVICE_EXISTS)
    *service = OpenServiceA(manager, VBUS_SERVICE_NAME, SERVICE_ALL_ACCESS);
  return *service ? 0 : fail("CreateServiceA");
}

/* The root device whose service is the driver; the driver's AddDevice gets it as bus PDO. */
static int create_root_device(void) {
  static const char hardware_id[] = VBUS_ROOT_HARDWARE_ID "\0";
  SP_DEVINFO_DATA info;
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, NULL);
  int rc = 0;

  memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  if (set == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDeviceInfoList");
  if (!SetupDiCreateDeviceInfoA(set, VBUS_ROOT_INSTANCE, &GUID_DEVCLASS_SYSTEM, NULL, NULL, 0,
                                &info)) {
    if (GetLastError() != ERROR_DEVINST_ALREADY_EXISTS) rc = fail("SetupDiCreateDeviceInfoA");
    SetupDiDestroyDeviceInfoList(set);
    return rc; /* installed before: nothing more to register */
  }
  if (!SetupDiSetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, (const BYTE*)hardware_id,
                                         sizeof(hardware_id)))
    rc = fail("SPDRP_HARDWAREID");
  else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &info))
    rc = fail("DIF_REGISTERDEVICE");
  else if (!SetupDiSetDeviceRegistryPropertyA(set, &info, SPDRP_SERVICE,
                                              (const BYTE*)VBUS_SERVICE_NAME,
                                              sizeof(VBUS_SERVICE_NAME)))
    rc = fail("SPDRP_SERVICE");
  SetupDiDestroyDeviceInfoList(set);
  return rc;
}

/* The driver host loads the driver asynchronously; give it a bounded time to appear. */
static int wait_for_control_device(void) {
  int i;
  for (i = 0; i < 200; ++i) {
    HANDLE h = CreateFileA(VBUS_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                           0, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return 0;
    }
    Sleep(50);
  }
  return fail("opening " VBUS_CONTROL_PATH);
}

int main(int argc, char** argv) {
  char binary[MAX_PATH];
  SC_HANDLE manager, service;
  int rc;

  if (argc != 2) {
    fprintf(stderr, "usage: vbus_install PATH\\" VBUS_DRIVER_FILE "\n");
    return 2;
  }
  if (copy_driver(argv[1], binary, sizeof(binary))) return 1;
  manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (!manager) return fail("OpenSCManagerA");
  rc = create_service(manager, binary, &service);
  if (rc == 0) rc = create_root_device();
  if (rc == 0 && !StartServiceA(service, 0, NULL) &&
      GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    rc = fail("StartServiceA");
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (rc == 0) rc = wait_for_control_device();
  if (rc == 0) printf("vbus_install: driver running\n");
  return rc;
}
