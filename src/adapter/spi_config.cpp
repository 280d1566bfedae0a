// Zorbelt_SPISetConfig and Zorbelt_SPIGetConfig: the 12-byte settings record, passed through.
#include <cstring>

#include "device_call.h"

using namespace zorbelt;

// Passes the SPI settings between caller and adapter as raw bytes, with no check of their values.
// Setting them is one request, and its result is that of the send alone; getting them sends a bare
// request and copies the record out of the reply.
extern "C" uint8_t ZORBELT_CALL Zorbelt_SPISetConfig(DeviceIndex index, const SPIConfig* config) {
  return TracedPipeCall(
      index, "Zorbelt_SPISetConfig",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket request;
        BuildSpiSetConfigRequest(request, *config);
        result = SendRequest(pipe, request);
        if (!result) LogTrace("%s \n", "UIS_Tx fail");
        return result;
      },
      Needs{"Zorbelt_SPISetConfig", {{config, "SPIConfig record"}}});
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_SPIGetConfig(DeviceIndex index, SPIConfig* config) {
  TraceCallScope scope;
  TraceDeviceEntry(index, "Zorbelt_SPIGetConfig");
  constexpr const char* kExitTag = "Zorbelt_SpiGetConfig";  // spelt so on every exit
  uint8_t result = 0;
  SlotPipe pipe{};
  // The order matters: a NULL config fails before the index or the pipe is looked at, and pipe is
  // filled only when OpenPipe gives true.
  if (!Needs{"Zorbelt_SPIGetConfig", {{config, "SPIConfig record"}}}.Missing() &&
      OpenPipe(index, pipe)) {
    CommandPacket packet;
    BuildBareRequest(packet, CMD_CLASS_SPI, kOpSpiGetConfig);
    switch (ExchangeWithReply(pipe, packet)) {
      case ReplyOutcome::RequestFailed:
        LogTrace("%s \n", "UIS_Tx fail");
        break;
      case ReplyOutcome::ReplyFailed:
      case ReplyOutcome::WrongClass:
        LogTrace("%s \n", "UIS_Rx fail");
        break;
      case ReplyOutcome::Accepted:
        // The record follows the reply's first byte, so its 12 bytes are bytes 1 to 12. Nothing
        // else writes config, so a failure leaves it as it was.
        std::memcpy(config->bytes, &packet.bytes[1], sizeof config->bytes);
        result = 1;
        break;
    }
  }
  TraceDeviceExit(index, kExitTag);
  return ReturnWithCode(result, CodeAfter(result != 0));  // a failure's code is its step's
}
