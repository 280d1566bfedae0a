// Zorbelt_OpenDevice and Zorbelt_OpenDeviceByNumber, and the open of one slot they share.
//
// A slot is claimed before its open and settled afterwards (slot_states.h), so the table lock is
// never held across CreateFileA and no failed open overwrites a handle that another opener stored.
#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "../transport/driver_request.h"
#include "../transport/out_of_step.h"
#include "device_paths.h"
#include "find_dev_index.h"
#include "monitor.h"
#include "slot_states.h"

namespace zorbelt {

namespace {

// Opens a claimed slot: traces it, closes a handle this process still held for the slot, checks
// the path, opens it and settles the claim. True when this process now holds the slot's open
// handle. A failed open leaves the cause as the thread's last-error code (CreateFileA's;
// ERROR_DEVICE_NOT_CONNECTED when the adapter went meanwhile). A slot taken from an ended opener,
// or one this process left out of step, gets the driver's reset on the new handle before it is
// used.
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
  const bool opened = SettleOpen(index, device);
  if (opened) {
    LogTrace("dev index = %d opened !\n", static_cast<int>(index));
    // A new handle does not empty the adapter's pipe: after this process left the slot out of
    // step, or a process ended while it held it (killed in the middle of a data phase, say), the
    // adapter may still wait for the rest of a data phase and would take the next command as
    // data. The driver's reset drops it; should the reset fail, the slot is (or stays) out of
    // step.
    if (claim == Claim::kTakenFromEnded)
      LogTrace("dev index = %d was left open by a process that ended: resetting its pipe\n",
               static_cast<int>(index));
    if (claim == Claim::kTakenFromEnded || IsOutOfStep(index)) {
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

}  // namespace
}  // namespace zorbelt

extern "C" uint8_t ZORBELT_CALL Zorbelt_OpenDevice(void) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceEntry("Zorbelt_OpenDevice");
  AwaitMonitorStartUp();  // the adapters plugged in before the load are in the table then
  DeviceIndex result = INVALID_DEVICE_INDEX;
  // Why none opened: no adapter; or every one present is open; or the last open that failed.
  DWORD why = ERROR_BAD_UNIT;
  for (unsigned i = 0; i < kSlotCount && result == INVALID_DEVICE_INDEX; ++i) {
    char path[kDevicePathSize];
    const Claim claim = ClaimSlotForOpen(static_cast<DeviceIndex>(i), path);
    if (claim == Claim::kNoTable) {
      why = GetLastError();  // why the system could not give the table (stderr says too)
      break;
    }
    if (!Claimed(claim)) {
      if (why == ERROR_BAD_UNIT && claim == Claim::kHeld) why = ERROR_BUSY;
      continue;
    }
    // A failed open writes no line of its own; the walk goes on.
    if (OpenClaimedSlot(static_cast<DeviceIndex>(i), path, claim)) {
      result = static_cast<DeviceIndex>(i);
    } else {
      why = GetLastError();
    }
  }
  TraceExit("Zorbelt_OpenDevice");
  return ReturnWithCode(result, result != INVALID_DEVICE_INDEX ? ERROR_SUCCESS : why);
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_OpenDeviceByNumber(const char* text) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceEntry("Zorbelt_OpenDeviceByNumber");
  DeviceIndex result = INVALID_DEVICE_INDEX;
  if (text == nullptr) {
    TraceMessage("Zorbelt_OpenDeviceByNumber: no text given");
    TraceExit("Zorbelt_OpenDeviceByNumber");
    return ReturnWithCode(result, ERROR_INVALID_PARAMETER);
  }
  AwaitMonitorStartUp();
  const DeviceIndex index = FindDevIndex(text);
  DWORD why = ERROR_BAD_UNIT;  // no slot's path holds the text
  if (index != INVALID_DEVICE_INDEX) {
    char path[kDevicePathSize];
    const Claim claim = ClaimSlotForOpen(index, path);
    if (!Claimed(claim)) {
      // An adapter that was unplugged, path still kept, is simply not there.
      if (claim == Claim::kHeld) why = ERROR_BUSY;
      LogTrace("%s has opened\n", text);
    } else if (OpenClaimedSlot(index, path, claim)) {
      result = index;
      why = ERROR_SUCCESS;
    } else {
      why = GetLastError();
      LogTrace("%s %s\n", "INVALID_HANDLE_VALUE", text);
    }
  }
  TraceExit("Zorbelt_OpenDeviceByNumber");
  return ReturnWithCode(result, why);
}
