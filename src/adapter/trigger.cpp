// Zorbelt_TrigSetConfig, Zorbelt_TrigGetConfig and Zorbelt_EnableTrig: the trigger unit, spoken
// to through packets of the trigger class. The 56-byte record is passed through unread.
#include <cstring>

#include "../transport/command_exchange.h"
#include "device_call.h"

using namespace zorbelt;

extern "C" uint8_t ZORBELT_CALL Zorbelt_TrigSetConfig(DeviceIndex index, const TrigConfig* config) {
  constexpr const char* kTag = "Zorbelt_TrigSetConfig";
  TraceDeviceEntry(index, kTag);
  uint8_t result = 0;
  if (IsValidIndex(index)) {
    CommandPacket request;
    BuildTrigSetConfigRequest(request, *config);
    result = SendRequest(DeviceHandle(index), request);
  }
  TraceDeviceExit(index, kTag);
  return result;
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_TrigGetConfig(DeviceIndex index, TrigConfig* config) {
  constexpr const char* kTag = "Zorbelt_TrigGetConfig";
  TraceDeviceEntry(index, kTag);
  uint8_t result = 0;
  if (IsValidIndex(index)) {
    CommandPacket packet;
    BuildBareRequest(packet, CMD_CLASS_TRIGGER, kOpTrigGetConfig);
    switch (ExchangeWithReply(DeviceHandle(index), packet)) {
      case ReplyOutcome::RequestFailed:
        LogTrace("%s fail\n", "UIS_Tx");
        break;
      case ReplyOutcome::ReplyFailed:
      case ReplyOutcome::WrongClass:
        LogTrace("%s fail\n", "UIS_Rx");
        break;
      case ReplyOutcome::Accepted:
        std::memcpy(config->bytes, &packet.bytes[1], sizeof config->bytes);
        result = 1;
        break;
    }
  }
  TraceDeviceExit(index, kTag);
  return result;
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_EnableTrig(DeviceIndex index, uint8_t enable) {
  constexpr const char* kTag = "Zorbelt_EnableTrig";
  TraceDeviceEntry(index, kTag);
  uint8_t result = 0;
  if (IsValidIndex(index)) {
    CommandPacket request;
    BuildBareRequest(request, CMD_CLASS_TRIGGER, enable != 0 ? kOpTrigOn : kOpTrigOff);
    result = SendRequest(DeviceHandle(index), request);
    if (!result) LogTrace("%s \n", "UIS_Tx fail");
  }
  TraceDeviceExit(index, kTag);
  return result;
}
