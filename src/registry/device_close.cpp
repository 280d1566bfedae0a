// Zorbelt_CloseDevice and Zorbelt_CloseDeviceByNumber.
//
// A slot's handle belongs to the process that opened it: a close from any other process neither
// closes nor clears it while that process runs. A slot whose opener has ended is released by
// any close (the system closed that handle already).
#include "../frame/trace_log.h"
#include "device_table.h"
#include "find_dev_index.h"
#include "table_lock.h"

namespace zorbelt {
namespace {

// Takes this process's handle out of the slot, for closing once the lock is released.
HANDLE TakeOwnHandle(DeviceSlot& slot) {
  HANDLE handle = HandleFromBits(
      slot.handle.exchange(BitsFromHandle(INVALID_HANDLE_VALUE), std::memory_order_acq_rel));
  ClearSlotOwner(slot);
  return handle;
}

// A slot left open by a process that has ended.
bool HeldByDeadOpener(const DeviceSlot& slot) {
  return slot.owner_pid.load(std::memory_order_acquire) != 0 && !SlotOwnedByThisProcess(slot) &&
         !SlotHeldByLiveProcess(slot);
}

void DropDeadOpener(DeviceSlot& slot) {
  slot.handle.store(BitsFromHandle(INVALID_HANDLE_VALUE), std::memory_order_release);
  ClearSlotOwner(slot);
}

}  // namespace
}  // namespace zorbelt

extern "C" uint8_t ZORBELT_CALL Zorbelt_CloseDevice(DeviceIndex device_index) {
  using namespace zorbelt;
  LogTrace("RAZ2ivu[%d] %s++\n", device_index, "Zorbelt_CloseDevice");
  if (IsValidIndex(device_index)) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
      TableLockGuard lock;
      DeviceSlot& slot = Devices().slots[device_index];
      const std::uint8_t state = slot.state.load(std::memory_order_acquire);
      if (SlotOwnedByThisProcess(slot)) {
        // Also the way to release an adapter that was unplugged while open.
        handle = TakeOwnHandle(slot);
        if (state == DEV_EXIST_OPENED)
          slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
      } else if (state == DEV_EXIST_OPENED && HeldByDeadOpener(slot)) {
        DropDeadOpener(slot);
        slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
      }
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  LogTrace("RAZ2ivu[%d] %s--\n", device_index, "Zorbelt_CloseDevice");
  return 1;
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_CloseDeviceByNumber(const char* text) {
  using namespace zorbelt;
  LogTrace("%s++\n", "Zorbelt_CloseDeviceByNumber");
  const DeviceIndex index = FindDevIndex(text);
  if (index != INVALID_DEVICE_INDEX) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool opened = false;
    {
      TableLockGuard lock;
      DeviceSlot& slot = Devices().slots[index];
      opened = slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED;
      if (opened && SlotOwnedByThisProcess(slot)) {
        handle = TakeOwnHandle(slot);
        slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
      } else if (opened && HeldByDeadOpener(slot)) {
        DropDeadOpener(slot);
        slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
      }
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    // Not open: the handle of an adapter unplugged while open stays for Zorbelt_CloseDevice.
    if (!opened) LogTrace("%s has close\n", text);
  }
  LogTrace("%s--\n", "Zorbelt_CloseDeviceByNumber");
  return 1;
}
