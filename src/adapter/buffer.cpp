// Zorbelt_BuffRead and Zorbelt_BuffWrite: a header of the buffer class with the fixed time-out,
// then one data phase straight on the caller's memory with the caller's time-out.
#include "device_call.h"

using namespace zorbelt;

// Moves a block between caller memory and an address in the adapter's buffer. Both exports send a
// header carrying address and length and, once that has gone, move the bytes on the same pipe. The
// bodies run inside TracedPipeCall, so by then the needed pointer is given, the index is in the
// table and the pipe is in step. A failed step leaves the result 0 and skips what follows.
extern "C" uint8_t ZORBELT_CALL Zorbelt_BuffRead(DeviceIndex index, uint16_t address, uint8_t* data,
                                                 uint16_t length, uint32_t timeout_ms) {
  return TracedPipeCall(
      index, "Zorbelt_BuffRead",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket header;
        BuildBufferRequest(header, kOpBufferRead, address, length);
        if (!SendRequest(pipe, header)) {
          LogTrace("%s \n", "UIS_Tx fail");
        } else if (!ReadDataPhase(pipe, data, length, timeout_ms)) {  // length 0 fails here too
          LogTrace("%s \n", "UIS_Rx fail");
        } else {
          result = 1;
        }
        return result;
      },
      Needs{"Zorbelt_BuffRead", {{UsedIf(length != 0, data), "data buffer"}}});
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_BuffWrite(DeviceIndex index, uint16_t address,
                                                  const uint8_t* data, uint16_t length,
                                                  uint32_t timeout_ms) {
  return TracedPipeCall(
      index, "Zorbelt_BuffWrite",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket header;
        BuildBufferRequest(header, kOpBufferWrite, address, length);
        // A length of 0 ends after the header: the && skips the data phase, so data may be NULL
        // and the result is 1.
        if (!SendRequest(pipe, header)) {
          LogTrace("%s \n", "UIS_Tx Head fail");
        } else if (length != 0 && !WriteDataPhase(pipe, data, length, timeout_ms)) {
          LogTrace("%s \n", "UIS_Tx data fail");
        } else {
          result = 1;
        }
        return result;
      },
      Needs{"Zorbelt_BuffWrite", {{UsedIf(length != 0, data), "data"}}});
}
