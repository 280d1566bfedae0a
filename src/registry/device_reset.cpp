// Zorbelt_ResetDevice: the driver's reset request on the slot's handle in this process.
#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "../transport/driver_request.h"
#include "../transport/out_of_step.h"
#include "device_table.h"

extern "C" uint8_t ZORBELT_CALL Zorbelt_ResetDevice(DeviceIndex device_index) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceDeviceEntry(device_index, "Zorbelt_ResetDevice");
  uint8_t result = 0;
  DWORD code = ERROR_BAD_UNIT;  // no adapter outside the table
  if (IsValidIndex(device_index)) {
    // The state is not consulted: a slot without a handle of ours fails in the request.
    DWORD returned = 0;
    result = SendDriverRequest(SlotHandleForThisProcess(device_index), IOCTL_RESET, nullptr, 0,
                               &returned)
                 ? 1
                 : 0;
    code = CodeAfter(result != 0);
    if (result) BackInStep(device_index);  // the driver has emptied the pipe both ways
  }
  TraceDeviceExit(device_index, "Zorbelt_ResetDevice");
  return ReturnWithCode(result, code);
}
