// Zorbelt_TrigSetConfig, Zorbelt_TrigGetConfig and Zorbelt_EnableTrig: the trigger unit, spoken
// to through packets of the trigger class. The 56-byte record is passed through unread.
#include <cstring>

#include "device_call.h"

using namespace zorbelt;

// Configures the trigger unit, reads its configuration back and switches it on or off. Setting and
// switching are single requests whose result is that of the send; only reading back waits for a
// reply. All three go through TracedPipeCall, which writes the entry and exit lines and settles
// the last-error code from the result.
extern "C" uint8_t ZORBELT_CALL Zorbelt_TrigSetConfig(DeviceIndex index, const TrigConfig* config) {
  return TracedPipeCall(
      index, "Zorbelt_TrigSetConfig",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        CommandPacket request;
        BuildTrigSetConfigRequest(request, *config);
        result = SendRequest(pipe, request);
        return result;
      },
      Needs{"Zorbelt_TrigSetConfig", {{config, "TrigConfig record"}}});
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_TrigGetConfig(DeviceIndex index, TrigConfig* config) {
  return TracedPipeCall(
      index, "Zorbelt_TrigGetConfig",
      [&](const SlotPipe& pipe) -> uint8_t {
        uint8_t result = 0;
        // One packet serves both ways: it goes out as the request and holds the reply once the
        // exchange is accepted.
        CommandPacket packet;
        BuildBareRequest(packet, CMD_CLASS_TRIGGER, kOpTrigGetConfig);
        switch (ExchangeWithReply(pipe, packet)) {
          case ReplyOutcome::RequestFailed:
            LogTrace("%s fail\n", "UIS_Tx");
            break;
          case ReplyOutcome::ReplyFailed:
          case ReplyOutcome::WrongClass:
            LogTrace("%s fail\n", "UIS_Rx");
            break;
          case ReplyOutcome::Accepted:
            // Copies bytes 1 to 56 of the reply, past its first byte. The other outcomes leave
            // config untouched.
            std::memcpy(config->bytes, &packet.bytes[1], sizeof config->bytes);
            result = 1;
            break;
        }
        return result;
      },
      Needs{"Zorbelt_TrigGetConfig", {{config, "TrigConfig record"}}});
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_EnableTrig(DeviceIndex index, uint8_t enable) {
  return TracedPipeCall(index, "Zorbelt_EnableTrig", [&](const SlotPipe& pipe) -> uint8_t {
    uint8_t result = 0;
    CommandPacket request;
    // The choice travels as the operation itself, with no argument: 1 and 200 both send kOpTrigOn,
    // and only 0 sends kOpTrigOff.
    BuildBareRequest(request, CMD_CLASS_TRIGGER, enable != 0 ? kOpTrigOn : kOpTrigOff);
    result = SendRequest(pipe, request);
    if (!result) LogTrace("%s \n", "UIS_Tx fail");
    return result;
  });
}
