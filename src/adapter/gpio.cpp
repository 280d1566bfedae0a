// Zorbelt_GPIOSetConfig, Zorbelt_GPIOGetConfig, Zorbelt_GPIOWrite and Zorbelt_GPIORead. The
// configuration calls trace under "SetGPIOConfig"/"GetGPIOConfig", and the failures of the two
// calls with a reply leave without their exit line. A failure leaves the code its step set
// (trace lines keep it); a success sets 0.
#include "device_call.h"

using namespace zorbelt;

namespace {

// The two calls without a reply: the request, and the exit line whatever the outcome.
template <typename Build>
uint8_t SendAndTrace(DeviceIndex index, const char* tag, Build build) {
  return TracedPipeCall(index, tag, [&](const SlotPipe& pipe) -> uint8_t {
    CommandPacket request;
    build(request);
    return SendRequest(pipe, request);
  });
}

}  // namespace

extern "C" uint8_t ZORBELT_CALL Zorbelt_GPIOSetConfig(DeviceIndex index, uint32_t config) {
  return SendAndTrace(index, "Zorbelt_SetGPIOConfig",
                      [config](CommandPacket& p) { BuildGpioSetConfigRequest(p, config); });
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_GPIOWrite(DeviceIndex index, uint8_t first,
                                                  uint8_t second) {
  return SendAndTrace(index, "Zorbelt_GPIOWrite", [first, second](CommandPacket& p) {
    BuildGpioWriteRequest(p, first, second);
  });
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_GPIOGetConfig(DeviceIndex index, uint32_t* config) {
  TraceCallScope scope;
  constexpr const char* kTag = "Zorbelt_GetGPIOConfig";
  TraceDeviceEntry(index, kTag);
  SlotPipe pipe{};
  if (!Needs{"Zorbelt_GPIOGetConfig", {{config, "configuration word"}}}.Missing() &&
      OpenPipe(index, pipe)) {
    CommandPacket packet;
    BuildBareRequest(packet, CMD_CLASS_GPIO, kOpGpioGetConfig);
    switch (ExchangeWithReply(pipe, packet)) {
      case ReplyOutcome::RequestFailed:
        LogTrace("UIS_Tx fail\n");
        return 0;
      case ReplyOutcome::ReplyFailed:
      case ReplyOutcome::WrongClass:
        LogTrace("UIS_Rx  fail\n");
        return 0;
      case ReplyOutcome::Accepted:
        *config = GpioConfigFromReply(packet);
        TraceDeviceExit(index, kTag);
        return ReturnWithCode(1, ERROR_SUCCESS);
    }
  }
  TraceDeviceExit(index, kTag);
  return 0;
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_GPIORead(DeviceIndex index, uint8_t* value) {
  TraceCallScope scope;
  constexpr const char* kTag = "Zorbelt_GPIORead";
  TraceDeviceEntry(index, kTag);
  SlotPipe pipe{};
  if (!Needs{"Zorbelt_GPIORead", {{value, "input byte"}}}.Missing() && OpenPipe(index, pipe)) {
    CommandPacket packet;
    BuildBareRequest(packet, CMD_CLASS_GPIO, kOpGpioRead);
    switch (ExchangeWithReply(pipe, packet)) {
      case ReplyOutcome::RequestFailed:
        LogTrace("UIS_Tx fail\n");
        return 0;
      case ReplyOutcome::ReplyFailed:
        LogTrace("UIS_Rx fail\n");
        return 0;
      case ReplyOutcome::WrongClass:
        LogTrace("verify fail\n");
        return 0;
      case ReplyOutcome::Accepted:
        *value = packet.bytes[1];
        TraceDeviceExit(index, kTag);
        return ReturnWithCode(1, ERROR_SUCCESS);
    }
  }
  TraceDeviceExit(index, kTag);
  return 0;
}
