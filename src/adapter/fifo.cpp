// Zorbelt_InitFIFO, Zorbelt_GetFIFOLeft and Zorbelt_ReadFIFO: the capture FIFO, which the driver
// keeps; each call is one control request and traces nothing but its entry and exit.
#include "../transport/driver_request.h"
#include "device_call.h"

using namespace zorbelt;

namespace {

// Why a slot that is not open gives no FIFO: its adapter went while this process had it open, or
// there is none, or this process has not opened it (as the other calls find, in the system's
// words).
DWORD NotOpenCause(DeviceIndex index) {
  if (DeviceHandle(index) != INVALID_HANDLE_VALUE) return ERROR_DEVICE_NOT_CONNECTED;
  return SlotState(index) == DEV_NOT_EXIST ? ERROR_BAD_UNIT : ERROR_INVALID_HANDLE;
}

}  // namespace

extern "C" uint8_t ZORBELT_CALL Zorbelt_InitFIFO(DeviceIndex index) {
  return TracedDeviceCall(index, "Zorbelt_InitFIFO", [&](HANDLE device) -> uint8_t {
    DWORD ignored = 0;
    return SendDriverRequest(device, IOCTL_INIT_FIFO, nullptr, 0, &ignored) ? 1 : 0;
  });
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_GetFIFOLeft(DeviceIndex index, uint32_t* left) {
  return TracedDeviceCall(
      index, "Zorbelt_GetFIFOLeft",
      [&](HANDLE device) -> uint8_t {
        uint8_t result = 0;
        DWORD count = 0;  // the driver answers with the byte count alone
        if (SendDriverRequest(device, IOCTL_GET_FIFO_LEFT, nullptr, 0, &count)) {
          *left = count;
          result = 1;
        }
        return result;
      },
      Needs{"Zorbelt_GetFIFOLeft", {{left, "byte count"}}});
}

// Traced as "Zorbelt_IntRead". The only call here that looks at the slot's state.
extern "C" uint8_t ZORBELT_CALL Zorbelt_ReadFIFO(DeviceIndex index, uint8_t* buffer, uint32_t size,
                                                 uint32_t* delivered) {
  TraceCallScope scope;
  constexpr const char* kTag = "Zorbelt_IntRead";
  TraceDeviceEntry(index, kTag);
  uint8_t result = 0;
  if (!Needs{"Zorbelt_ReadFIFO",
             {{UsedIf(size != 0, buffer), "buffer"}, {delivered, "delivered count"}}}
           .Missing() &&
      IndexInTable(index)) {
    if (SlotState(index) == DEV_EXIST_OPENED) {
      // The driver's count goes to the caller's place whatever the outcome, as the request fills
      // it.
      DWORD count = 0;
      result =
          SendDriverRequest(DeviceHandle(index), IOCTL_READ_FIFO, buffer, size, &count) ? 1 : 0;
      *delivered = count;
    } else {
      FailWith(NotOpenCause(index));
    }
  }
  TraceDeviceExit(index, kTag);
  return ReturnWithCode(result, CodeAfter(result != 0));
}
