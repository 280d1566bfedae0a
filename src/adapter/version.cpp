// Zorbelt_GetVersion and Zorbelt_DFUMode: the library's build text, the driver's version bytes,
// the firmware's version records, and the switch into firmware-update mode.
#include <array>
#include <cstring>

#include "../frame/build_identity.h"
#include "../transport/driver_request.h"
#include "device_call.h"

using namespace zorbelt;

namespace {

inline constexpr std::size_t kVersionRecordSize = 50;

// BUILD_VERSION ";" BUILD_DATE " " BUILD_TIME and its zero byte: 37 bytes, made at compile time.
constexpr auto kLibraryVersionText = [] {
  std::array<char, sizeof BUILD_VERSION + sizeof BUILD_DATE + sizeof BUILD_TIME> text{};
  std::size_t at = 0;
  for (const char* part : {BUILD_VERSION, ";", BUILD_DATE, " ", BUILD_TIME}) {
    for (const char* c = part; *c != '\0'; ++c) text[at++] = *c;
  }
  text[at] = '\0';
  return text;
}();
static_assert(kLibraryVersionText.size() == 37 && kLibraryVersionText[36] == '\0');

uint8_t FirmwareVersion(const SlotPipe& pipe, uint8_t op, char* buffer) {
  CommandPacket packet;
  BuildBareRequest(packet, CMD_CLASS_SYSTEM, op);
  const ReplyOutcome outcome = ExchangeWithReply(pipe, packet);
  if (outcome == ReplyOutcome::RequestFailed) {
    LogTrace("%s\n", "UIS_Tx fail");
    return 0;
  }
  LogTrace("buff[0] = %x\n", static_cast<unsigned>(packet.bytes[0]));  // read or not
  if (outcome != ReplyOutcome::Accepted) {
    LogTrace("%s\n", "UIS_Rx fail");
    return 0;
  }
  std::memcpy(buffer, &packet.bytes[1], kVersionRecordSize);
  return 1;
}

// The driver fills a record of ours, so that a failed request leaves the caller's buffer as it
// was; bytes it did not give read as zero, and one that claims more gave no more than the room.
uint8_t DriverVersion(HANDLE device, char* buffer) {
  std::array<char, kVersionRecordSize> record{};
  DWORD returned = 0;
  if (!SendDriverRequest(device, IOCTL_GET_VERSION, record.data(), kVersionRecordSize, &returned))
    return 0;
  if (returned == 0) {  // a driver that gives no bytes gave no version
    FailWith(ZORBELT_ERROR_BAD_REPLY);
    return 0;
  }
  const std::size_t given = returned < kVersionRecordSize ? returned : kVersionRecordSize;
  std::memset(record.data() + given, 0, kVersionRecordSize - given);
  std::memcpy(buffer, record.data(), kVersionRecordSize);
  return 1;
}

}  // namespace

extern "C" uint8_t ZORBELT_CALL Zorbelt_GetVersion(DeviceIndex index, uint8_t type, char* buffer) {
  TraceCallScope scope;
  constexpr const char* kTag = "Zorbelt_GetVersion";
  TraceDeviceEntry(index, kTag);
  uint8_t result = 0;
  SlotPipe pipe{};
  if (Needs{"Zorbelt_GetVersion", {{buffer, "version buffer"}}}.Missing()) {
    // fails whatever the type
  } else if (type == 0) {  // needs no adapter: any index will do
    std::memcpy(buffer, kLibraryVersionText.data(), kLibraryVersionText.size());
    result = 1;
  } else if (type > 3) {
    FailWith(ERROR_INVALID_PARAMETER);
  } else if (type == 1) {  // the driver's: no packet, so an out-of-step pipe does not matter
    if (IndexInTable(index)) result = DriverVersion(DeviceHandle(index), buffer);
  } else if (OpenPipe(index, pipe)) {
    result = FirmwareVersion(pipe, type == 2 ? kOpFirmwareVersion : kOpHardwareVersion, buffer);
  }
  TraceDeviceExit(index, kTag);
  return ReturnWithCode(result, CodeAfter(result != 0));  // a failure's code is its step's
}

extern "C" uint8_t ZORBELT_CALL Zorbelt_DFUMode(DeviceIndex index) {
  return TracedPipeCall(index, "Zorbelt_DFUMode", [](const SlotPipe& pipe) -> uint8_t {
    CommandPacket request;
    BuildBareRequest(request, CMD_CLASS_SYSTEM, kOpDfuMode);
    const uint8_t result = SendRequest(pipe, request);
    if (!result) LogTrace("%s \n", "UIS_Tx fail");
    return result;
  });
}
