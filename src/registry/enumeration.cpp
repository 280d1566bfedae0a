// USB2InterfaceEnumerateDevices: walks the present USB device interfaces once and records the
// adapters among them.
#include "enumeration.h"

#include <cstdlib>
#include <cstring>

#include "../frame/trace_lines.h"
#include "device_paths.h"
#include "device_table.h"
#include "slot_states.h"
#include "table_lock.h"
#include "usb_interface_class.h"

namespace zorbelt {
namespace {

// One member of the set: false when the table has no room left.
bool VisitMember(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data, unsigned* count) {
  DWORD required = 0;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, nullptr, 0, &required, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TraceMessage("Error: couldn't get interface detail");
    return true;
  }
  // At least the fixed record, so that setting its size field never writes past the buffer.
  const DWORD size = required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
                         ? static_cast<DWORD>(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
                         : required;
  auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, size + 1));
  if (detail == nullptr) {
    TraceMessage("Error: Buffer allocation failed");
    return true;
  }
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  bool room = true;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, size, nullptr, nullptr)) {
    TraceMessage("Error: SetupDiGetDeviceInterfaceDetail failed ");
  } else {
    // The extra zero byte behind the buffer ends a path the system did not end.
    const char* name = detail->DevicePath;
    char path[kDevicePathSize];
    if (!UpperCasePath(name, std::strlen(name), path)) {
      // Other devices are passed over without a line, whatever their length.
      if (NamesAdapterAnyCase(name, std::strlen(name))) TraceMessage(kPathTooLongLine);
    } else if (std::strstr(path, kAdapterMatch) != nullptr) {
      // The first empty slot, not slot `count`: an adapter recorded before the walk began (by
      // an arrival) is neither overwritten nor recorded twice. On the fresh table of the first
      // load the two are the same.
      const ArrivalOutcome outcome = SlotArrival(path);
      if (outcome.recorded >= 0) {
        LogTrace("the %d = %s,status = %d\n", outcome.recorded, path, 1);
        ++*count;
      } else if (outcome.existing < 0) {
        room = false;  // no slot was empty
      }
      if (*count >= kSlotCount) room = false;
    }
  }
  std::free(detail);
  return room;
}

}  // namespace

void USB2InterfaceEnumerateDevices() {
  TraceEntry("USB2InterfaceEnumerateDevices");
  // The whole walk holds the table lock: a process that loads the library meanwhile finds the
  // flag set only once the table is full, so its first calls see every adapter.
  TableLockGuard lock;
  // Taken before the system is asked anything: a failure below is not retried, here or in
  // any other process.
  DeviceTable* table = Devices();
  if (table == nullptr || table->enumerated.exchange(1, std::memory_order_acq_rel) != 0) return;

  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    TraceMessage("can't find usb device!!!");
    return;
  }
  unsigned count = 0;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, member,
                                     &interface_data)) {
      break;
    }
    if (!VisitMember(set, &interface_data, &count)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  TraceExit("USB2InterfaceEnumerateDevices");
}

}  // namespace zorbelt
