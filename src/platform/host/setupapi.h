// Host stand-in: SetupAPI device-interface enumeration over the simulated bus. A
// device-information set is a snapshot, taken by SetupDiGetClassDevsA, of the USB device
// interfaces on the bus, in the order the devices were plugged in.
#pragma once

#include <cstddef>

#include "win32_types.h"

extern "C" {

using HDEVINFO = void*;

inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
inline constexpr DWORD SPINT_ACTIVE = 0x1;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// Windows sizes it as its fixed part: 8 bytes on 64-bit builds (5 on 32-bit Windows, where the
// record is packed), whatever the length of the path that follows.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;
static_assert(sizeof(void*) != 8 || sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);

// The USB device interfaces ({A5DCBF10-6530-11D2-901F-00C04FB951ED}) on the bus: with
// DIGCF_PRESENT those present, else every device the bus has seen. Flags must include
// DIGCF_DEVICEINTERFACE (else ERROR_INVALID_FLAGS); another class gives an empty set.
// INVALID_HANDLE_VALUE with the error of a planned fault (bus_fail_class_devs).
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, PCSTR enumerator, HWND parent,
                                     DWORD flags);
// Member `index` of the set. FALSE with ERROR_NO_MORE_ITEMS past the end,
// ERROR_INVALID_USER_BUFFER when data->cbSize is not sizeof(SP_DEVICE_INTERFACE_DATA),
// ERROR_INVALID_HANDLE for a value that is not a set.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device,
                                        const GUID* class_guid, DWORD index,
                                        PSP_DEVICE_INTERFACE_DATA data);
// The member's path. Without a buffer (size 0): FALSE with ERROR_INSUFFICIENT_BUFFER and the size
// needed in *required. With one: detail->cbSize must be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
// (else ERROR_INVALID_USER_BUFFER); too small gives ERROR_INSUFFICIENT_BUFFER. A planned fault
// (bus_fail_interface_detail) fails one of the two calls for one member.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                             PDWORD required, PSP_DEVINFO_DATA device);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);

}  // extern "C"
