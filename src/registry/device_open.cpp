// Zorbelt_OpenDevice and Zorbelt_OpenDeviceByNumber, and the open of one slot they share.
//
// A slot is claimed under the table lock before its open and settled under it afterwards, so the
// lock is never held across CreateFileA and no failed open overwrites a handle that another
// opener stored.
#include "../frame/last_error.h"
#include "../frame/trace_log.h"
#include "../transport/driver_request.h"
#include "../transport/out_of_step.h"
#include "device_paths.h"
#include "find_dev_index.h"
#include "monitor_ready.h"
#include "slot_open.h"
#include "table_lock.h"

namespace zorbelt {

bool SlotOpenable(const DeviceSlot& slot) {
  const std::uint8_t state = slot.state.load(std::memory_order_acquire);
  if (state == DEV_EXIST_UNOPENED) return true;
  return state == DEV_EXIST_OPENED && !SlotHeldByLiveProcess(slot);
}

Claim ClaimSlot(DeviceSlot& slot, char (&path)[kDevicePathSize]) {
  const Claim claim = slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED
                          ? Claim::FromEndedHolder
                          : Claim::Fresh;
  for (std::size_t i = 0; i < kDevicePathSize; ++i) path[i] = slot.device_path[i];
  path[kDevicePathSize - 1] = '\0';
  SetSlotOwnerToThisProcess(slot);
  slot.state.store(DEV_EXIST_OPENED, std::memory_order_release);
  return claim;
}

bool OpenClaimedSlot(DeviceIndex index, const char (&path)[kDevicePathSize], Claim claim) {
  LogTrace("%s %s\n", "DEV_EXIST_UNOPENED", path);
  // A handle this process still holds for the slot (its adapter was unplugged while open, and
  // what stands in the slot now is new) would be lost with the new one in its place.
  HANDLE stale = TakeSlotHandle(index);
  if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
  HANDLE device = INVALID_HANDLE_VALUE;
  DWORD why = ERROR_BAD_UNIT;  // what stands in the slot is no adapter
  if (IsAdapterInterfacePath(path)) {
    // Exclusive, overlapped; identification only, so that whatever answers cannot act as us.
    device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                         nullptr);
    // The adapter went while we opened it, unless the system says why it would not open it.
    why = device == INVALID_HANDLE_VALUE ? SystemCause() : ERROR_DEVICE_NOT_CONNECTED;
  } else {
    LogTrace("%s %s\n", "Refused to open a path that is no adapter interface:", path);
  }
  bool opened = false;
  {
    TableLockGuard lock;
    DeviceSlot& slot = Devices().slots[index];
    // Still ours unless an event took the slot away meanwhile (a removal, perhaps a new arrival).
    const bool claimed = SlotOwnedByThisProcess(slot) &&
                         slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED;
    if (claimed && device != INVALID_HANDLE_VALUE) {
      KeepSlotHandle(index, device);
      opened = true;
    } else {
      if (claimed) slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
      if (SlotOwnedByThisProcess(slot)) ClearSlotOwner(slot);
    }
  }
  if (opened) {
    LogTrace("dev index = %d opened !\n", static_cast<int>(index));
    // A new handle does not empty the adapter's pipe: after this process left the slot out of
    // step, or a process ended while it held it (killed in the middle of a data phase, say), the
    // adapter may still wait for the rest of a data phase and would take the next command as
    // data. The driver's reset drops it; should the reset fail, the slot is (or stays) out of
    // step.
    if (claim == Claim::FromEndedHolder)
      LogTrace("dev index = %d was left open by a process that ended: resetting its pipe\n",
               static_cast<int>(index));
    if (claim == Claim::FromEndedHolder || IsOutOfStep(index)) {
      DWORD returned = 0;
      if (SendDriverRequest(device, IOCTL_RESET, nullptr, 0, &returned)) {
        BackInStep(index);
      } else {
        MarkOutOfStep(index, GetLastError());  // the reset's cause
      }
    }
  } else if (device != INVALID_HANDLE_VALUE) {
    CloseHandle(device);  // the adapter went while we opened it
  }
  return opened || FailWith(why);
}

}  // namespace zorbelt

extern "C" uint8_t ZORBELT_CALL Zorbelt_OpenDevice(void) {
  using namespace zorbelt;
  TraceCallScope scope;
  LogTrace("%s++\n", "Zorbelt_OpenDevice");
  AwaitMonitorStartUp();  // the adapters plugged in before the load are in the table then
  DeviceIndex result = INVALID_DEVICE_INDEX;
  // Why none opened: no adapter; or every one present is open; or the last open that failed.
  DWORD why = ERROR_BAD_UNIT;
  for (unsigned i = 0; i < kSlotCount && result == INVALID_DEVICE_INDEX; ++i) {
    char path[kDevicePathSize];
    Claim claim = Claim::Fresh;
    {
      TableLockGuard lock;
      DeviceSlot& slot = Devices().slots[i];
      if (!SlotOpenable(slot)) {
        if (why == ERROR_BAD_UNIT && slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED)
          why = ERROR_BUSY;
        continue;
      }
      claim = ClaimSlot(slot, path);
    }
    // A failed open writes no line of its own; the walk goes on.
    if (OpenClaimedSlot(static_cast<DeviceIndex>(i), path, claim)) {
      result = static_cast<DeviceIndex>(i);
    } else {
      why = GetLastError();
    }
  }
  LogTrace("%s--\n", "Zorbelt_OpenDevice");
  return ReturnWithCode(result, result != INVALID_DEVICE_INDEX ? ERROR_SUCCESS : why);
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_OpenDeviceByNumber(const char* text) {
  using namespace zorbelt;
  TraceCallScope scope;
  LogTrace("%s++\n", "Zorbelt_OpenDeviceByNumber");
  DeviceIndex result = INVALID_DEVICE_INDEX;
  if (text == nullptr) {
    LogTrace("%s\n", "Zorbelt_OpenDeviceByNumber: no text given");
    LogTrace("%s--\n", "Zorbelt_OpenDeviceByNumber");
    return ReturnWithCode(result, ERROR_INVALID_PARAMETER);
  }
  AwaitMonitorStartUp();
  const DeviceIndex index = FindDevIndex(text);
  DWORD why = ERROR_BAD_UNIT;  // no slot's path holds the text
  if (index != INVALID_DEVICE_INDEX) {
    char path[kDevicePathSize];
    bool claimed = false;
    Claim claim = Claim::Fresh;
    {
      TableLockGuard lock;
      DeviceSlot& slot = Devices().slots[index];
      if (SlotOpenable(slot)) {
        claim = ClaimSlot(slot, path);
        claimed = true;
      } else if (slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED) {
        why = ERROR_BUSY;  // an adapter that was unplugged, path still kept, is simply not there
      }
    }
    if (!claimed) {
      LogTrace("%s has opened\n", text);
    } else if (OpenClaimedSlot(index, path, claim)) {
      result = index;
      why = ERROR_SUCCESS;
    } else {
      why = GetLastError();
      LogTrace("%s %s\n", "INVALID_HANDLE_VALUE", text);
    }
  }
  LogTrace("%s--\n", "Zorbelt_OpenDeviceByNumber");
  return ReturnWithCode(result, why);
}
