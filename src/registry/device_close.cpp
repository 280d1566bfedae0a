// Zorbelt_CloseDevice and Zorbelt_CloseDeviceByNumber.
//
// What is closed is this process's own handle for the slot, kept in its own memory. A slot held
// open by another process that still runs is left alone; one whose opener has ended is released
// by any close (the system closed that handle already). The rule is ReleaseSlot's
// (slot_states.h).
#include "device_close.h"

#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "device_table.h"
#include "find_dev_index.h"
#include "monitor.h"
#include "slot_states.h"

namespace zorbelt {

void CloseAdaptersLeftOpen() {
  for (unsigned i = 0; i < kSlotCount; ++i) {
    const auto index = static_cast<DeviceIndex>(i);
    if (SlotHandleForThisProcess(index) != INVALID_HANDLE_VALUE) {
      ReleaseSlot(index, CloseScope::kAnyState);
    }
  }
}

}  // namespace zorbelt

extern "C" uint8_t ZORBELT_CALL Zorbelt_CloseDevice(DeviceIndex device_index) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceDeviceEntry(device_index, "Zorbelt_CloseDevice");
  // Also the way to release an adapter that was unplugged while open.
  const bool in_table = IsValidIndex(device_index);
  if (in_table) ReleaseSlot(device_index, CloseScope::kAnyState);
  TraceDeviceExit(device_index, "Zorbelt_CloseDevice");
  // Always 1; the code tells a caller who asks that an index outside the table closed nothing.
  return ReturnWithCode(1, in_table ? ERROR_SUCCESS : ERROR_BAD_UNIT);
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_CloseDeviceByNumber(const char* text) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceEntry("Zorbelt_CloseDeviceByNumber");
  if (text == nullptr) {
    TraceMessage("Zorbelt_CloseDeviceByNumber: no text given");
    TraceExit("Zorbelt_CloseDeviceByNumber");
    return ReturnWithCode(1, ERROR_INVALID_PARAMETER);
  }
  AwaitMonitorStartUp();
  const DeviceIndex index = FindDevIndex(text);
  // Not open: the handle of an adapter unplugged while open stays for Zorbelt_CloseDevice.
  if (index != INVALID_DEVICE_INDEX && !ReleaseSlot(index, CloseScope::kOpenedOnly)) {
    LogTrace("%s has close\n", text);
  }
  TraceExit("Zorbelt_CloseDeviceByNumber");
  // Always 1; the code tells a caller who asks that no slot's path holds the text.
  return ReturnWithCode(1, index != INVALID_DEVICE_INDEX ? ERROR_SUCCESS : ERROR_BAD_UNIT);
}
