// Host stand-in: SetupDi enumeration of the simulated bus's USB device interfaces.
#include "setupapi.h"

#include <cstring>
#include <string>
#include <vector>

#include "handle_table.h"
#include "kernel_objects.h"
#include "setup_answers.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/bus_device.h"

namespace {

using zorbelt::host::handle_insert;
using zorbelt::host::handle_lookup_as;

// The one interface class the simulated bus serves. SetupDiGetClassDevsA fills a bus set for this
// class alone, and SetupDiEnumDeviceInterfaces refuses every other class, even for a set whose
// members come from the process's own answers.
constexpr GUID kUsbDeviceInterface{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Comparing bytes is exact because a GUID has no padding: 4 + 2 + 2 + 8 = 16 bytes.
bool same_guid(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// What an HDEVINFO stands for. The size of `paths` bounds the member numbers in both modes: a bus
// set holds the real paths, an answered set holds empty strings that only count. The fault plan
// stays with the set, so a detail fault hits this set's calls and no other's.
struct DeviceInfoSet : zorbelt::host::KernelObject {
  std::vector<std::string> paths;
  zorbelt::sim::SetupFaultPlan faults;
  const zorbelt::host::SetupAnswers* answers = nullptr;  // the process's own, when it set some
};

// 4, where the path starts, not the record's padded size of 8. Sizes and the copy count from here,
// while cbSize is checked against the 8.
constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, PCSTR, HWND, DWORD flags) {
  if ((flags & DIGCF_DEVICEINTERFACE) == 0 || class_guid == nullptr) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  // Asked before the bus: an answered set skips both the fault plan and the class check below.
  if (const zorbelt::host::SetupAnswers* answers = zorbelt::host::setup_answers()) {
    DWORD members = 0;
    if (!answers->class_devs(&members, answers->context)) return INVALID_HANDLE_VALUE;
    set->answers = answers;
    set->paths.resize(members);  // the members are the answers' own; only their number is kept
    return handle_insert(std::move(set));
  }
  set->faults = zorbelt::sim::bus_take_setup_faults();
  if (set->faults.class_devs_error != 0) {
    SetLastError(set->faults.class_devs_error);
    return INVALID_HANDLE_VALUE;
  }
  // Any other class leaves `paths` empty: the call still succeeds, and the first enumeration at
  // index 0 reports ERROR_NO_MORE_ITEMS.
  if (same_guid(*class_guid, kUsbDeviceInterface))
    set->paths = zorbelt::sim::bus_interface_paths((flags & DIGCF_PRESENT) != 0);
  return handle_insert(std::move(set));
}

// Keeps no position in the set: the caller counts `index` up from 0 until ERROR_NO_MORE_ITEMS, and
// may ask for the same member twice.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* class_guid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  auto set = handle_lookup_as<DeviceInfoSet>(handle);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (class_guid == nullptr || !same_guid(*class_guid, kUsbDeviceInterface) ||
      index >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = kUsbDeviceInterface;
  data->Flags = SPINT_ACTIVE;
  // Stored one higher so that 0 can mean "not filled by an enumeration": index 0 becomes 1, and
  // the detail call refuses 0.
  data->Reserved = index + 1;  // which member the detail calls ask for
  return TRUE;
}

// Meant to be called twice for each member: first with no buffer to learn the size, which "fails"
// with ERROR_INSUFFICIENT_BUFFER, then with a buffer of that size.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                             PDWORD required, PSP_DEVINFO_DATA) {
  auto set = handle_lookup_as<DeviceInfoSet>(handle);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD member = static_cast<DWORD>(data->Reserved - 1);
  if (set->answers != nullptr)
    return set->answers->detail(member, detail, size, required, set->answers->context);
  const std::string& path = set->paths[member];
  // Offset, characters and terminator: a path of 20 characters needs 4 + 20 + 1 = 25 bytes.
  const auto needed = static_cast<DWORD>(kPathOffset + path.size() + 1);
  const auto& f = set->faults;
  const bool query = detail == nullptr;
  // A planned fault names one member and one of the two calls; detail_call 0 means none. It comes
  // before the checks of size and cbSize, so it wins over a badly formed call.
  if (f.detail_call != 0 && f.detail_member == member &&
      f.detail_call == static_cast<uint8_t>(query ? zorbelt::sim::DetailCall::SizeQuery
                                                  : zorbelt::sim::DetailCall::Fill)) {
    SetLastError(f.detail_error);
    return FALSE;
  }
  if (query) {
    if (size != 0) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    if (required != nullptr) *required = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The size is tested first, so cbSize is read only from a buffer said to hold at least 5 bytes.
  if (size < kPathOffset + 1 || detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // Written before the length test, so a caller whose buffer is too small learns what to allocate.
  if (required != nullptr) *required = needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Through the record's address: DevicePath[1] is declared, the buffer holds the whole path.
  std::memcpy(reinterpret_cast<char*>(detail) + kPathOffset, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  // The typed lookup comes first, so a handle to another kind of object is refused and stays open.
  if (!handle_lookup_as<DeviceInfoSet>(handle) || !zorbelt::host::handle_remove(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
