// Zorbelt_CloseDevice and Zorbelt_CloseDeviceByNumber.
//
// What is closed is this process's own handle for the slot, kept in its own memory. A slot held
// open by another process that still runs is left alone; one whose opener has ended is released
// by any close (the system closed that handle already).
#include "../frame/last_error.h"
#include "../frame/trace_log.h"
#include "device_table.h"
#include "find_dev_index.h"
#include "monitor_ready.h"
#include "table_lock.h"

namespace zorbelt {
namespace {

// A slot left open by a process that has ended.
bool HeldByDeadOpener(const DeviceSlot& slot) {
  return slot.owner_pid.load(std::memory_order_acquire) != 0 && !SlotOwnedByThisProcess(slot) &&
         !SlotHeldByLiveProcess(slot);
}

// An opened slot that this process, or an opener that has ended, held: open to others again.
void ReleaseOpenedSlot(DeviceSlot& slot) {
  ClearSlotOwner(slot);
  slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
}

void CloseOwnHandle(unsigned index) {
  HANDLE handle = TakeSlotHandle(index);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void CloseSlot(unsigned index) {
  {
    TableLockGuard lock;
    DeviceSlot& slot = Devices().slots[index];
    const std::uint8_t state = slot.state.load(std::memory_order_acquire);
    if (SlotOwnedByThisProcess(slot)) {
      // Also the way to release an adapter that was unplugged while open.
      if (state == DEV_EXIST_OPENED) {
        ReleaseOpenedSlot(slot);
      } else {
        ClearSlotOwner(slot);
      }
    } else if (state == DEV_EXIST_OPENED && HeldByDeadOpener(slot)) {
      ReleaseOpenedSlot(slot);
    }
  }
  CloseOwnHandle(index);  // whatever the slot holds now
}

}  // namespace

void CloseAdaptersLeftOpen() {
  for (unsigned i = 0; i < kSlotCount; ++i) {
    if (SlotHandleForThisProcess(static_cast<DeviceIndex>(i)) != INVALID_HANDLE_VALUE) CloseSlot(i);
  }
}

}  // namespace zorbelt

extern "C" uint8_t ZORBELT_CALL Zorbelt_CloseDevice(DeviceIndex device_index) {
  using namespace zorbelt;
  TraceCallScope scope;
  LogTrace("RAZ2ivu[%d] %s++\n", device_index, "Zorbelt_CloseDevice");
  const bool in_table = IsValidIndex(device_index);
  if (in_table) CloseSlot(device_index);
  LogTrace("RAZ2ivu[%d] %s--\n", device_index, "Zorbelt_CloseDevice");
  // Always 1; the code tells a caller who asks that an index outside the table closed nothing.
  return ReturnWithCode(1, in_table ? ERROR_SUCCESS : ERROR_BAD_UNIT);
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_CloseDeviceByNumber(const char* text) {
  using namespace zorbelt;
  TraceCallScope scope;
  LogTrace("%s++\n", "Zorbelt_CloseDeviceByNumber");
  if (text == nullptr) {
    LogTrace("%s\n", "Zorbelt_CloseDeviceByNumber: no text given");
    LogTrace("%s--\n", "Zorbelt_CloseDeviceByNumber");
    return ReturnWithCode(1, ERROR_INVALID_PARAMETER);
  }
  AwaitMonitorStartUp();
  const DeviceIndex index = FindDevIndex(text);
  if (index != INVALID_DEVICE_INDEX) {
    bool opened = false;
    bool ours = false;
    {
      TableLockGuard lock;
      DeviceSlot& slot = Devices().slots[index];
      opened = slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED;
      ours = opened && SlotOwnedByThisProcess(slot);
      if (ours || (opened && HeldByDeadOpener(slot))) ReleaseOpenedSlot(slot);
    }
    if (ours) CloseOwnHandle(index);
    // Not open: the handle of an adapter unplugged while open stays for Zorbelt_CloseDevice.
    if (!opened) LogTrace("%s has close\n", text);
  }
  LogTrace("%s--\n", "Zorbelt_CloseDeviceByNumber");
  // Always 1; the code tells a caller who asks that no slot's path holds the text.
  return ReturnWithCode(1, index != INVALID_DEVICE_INDEX ? ERROR_SUCCESS : ERROR_BAD_UNIT);
}
