// Zorbelt_SPIRead, Zorbelt_SPIWrite and Zorbelt_SPITransfer: a request, then data phases straight
// on the caller's buffers. Unlike every other request, these wait the caller's time-out.
#include "device_call.h"

using namespace zorbelt;

// Runs SPI reads, writes and two-way transfers, each as a request packet followed by the data on
// the same pipe. The read and write requests carry the caller's command bytes and the data length,
// while the transfer request carries the length alone. Each step starts only if the one before it
// succeeded, and the result is 1 only when the last has finished.
extern "C" uint8_t ZORBELT_CALL Zorbelt_SPIRead(DeviceIndex index, const uint8_t* command,
                                                uint8_t command_length, uint8_t* data,
                                                uint32_t length, uint32_t timeout_ms) {
  return TracedPipeCall(
      index, "Zorbelt_SPIRead",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket request;
        // The clamped length is used here and again in the pointer check below, so command may be
        // NULL exactly when no command byte would be taken from it.
        BuildSpiDataRequest(request, kOpSpiRead, command, ClampSpiCommandLength(command_length),
                            length);
        // The time-out is handed whole to each step, not shared between them: with 1000, the
        // request and the data phase may each wait that long.
        if (!SendRequest(pipe, request, timeout_ms)) {
          LogTrace("%s \n", "UIS_Tx fail");
        } else if (!ReadDataPhase(pipe, data, length, timeout_ms)) {
          LogTrace("%s\n", "UIS_Rx data fail");
        } else {
          result = 1;
        }
        // The data phase fills the caller's buffer directly, so its contents count only when this
        // is 1.
        return result;
      },
      Needs{"Zorbelt_SPIRead",
            {{UsedIf(ClampSpiCommandLength(command_length) != 0, command), "command bytes"},
             {UsedIf(length != 0, data), "receive buffer"}}});
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_SPIWrite(DeviceIndex index, const uint8_t* command,
                                                 uint8_t command_length, const uint8_t* data,
                                                 uint32_t length, uint32_t timeout_ms) {
  return TracedPipeCall(
      index, "Zorbelt_SPIWrite",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket request;
        BuildSpiDataRequest(request, kOpSpiWrite, command, ClampSpiCommandLength(command_length),
                            length);
        // With length 0 the request is the whole call: a command without data succeeds once it is
        // sent, and data may then be NULL.
        if (!SendRequest(pipe, request, timeout_ms)) {
          LogTrace("%s \n", "UIS_Tx Head fail");
        } else if (length != 0 && !WriteDataPhase(pipe, data, length, timeout_ms)) {
          LogTrace("%s\n", "UIS_Tx data fail");
        } else {
          result = 1;
        }
        return result;
      },
      Needs{"Zorbelt_SPIWrite",
            {{UsedIf(ClampSpiCommandLength(command_length) != 0, command), "command bytes"},
             {UsedIf(length != 0, data), "data"}}});
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_SPITransfer(DeviceIndex index, const uint8_t* out,
                                                    uint8_t* in, uint16_t length,
                                                    uint32_t timeout_ms) {
  return TracedPipeCall(
      index, "Zorbelt_SPITransfer",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket request;
        // All of out is written before the read into in begins, and a failed write ends the || so
        // that no read is started. With length 0 both pointers may be NULL, but the call still
        // gives 0, as a read phase of length 0 fails.
        BuildSpiTransferRequest(request, length);
        // Both phases run whatever the length; either failing is traced as the data failing.
        if (!SendRequest(pipe, request, timeout_ms)) {
          LogTrace("%s \n", "UIS_Tx fail");
        } else if (!WriteDataPhase(pipe, out, length, timeout_ms) ||
                   !ReadDataPhase(pipe, in, length, timeout_ms)) {
          LogTrace("%s\n", "UIS_Rx data fail");
        } else {
          result = 1;
        }
        return result;
      },
      Needs{"Zorbelt_SPITransfer",
            {{UsedIf(length != 0, out), "data to send"},
             {UsedIf(length != 0, in), "receive buffer"}}});
}
