// Zorbelt_GetSerialNo: the serial number taken out of a slot's stored path.
#include <cstring>

#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "device_paths.h"
#include "device_table.h"
#include "monitor.h"
#include "table_lock.h"

namespace zorbelt {
namespace {
constexpr char kProductMatch[] = "PID_8001";
constexpr std::size_t kSerialField = 10;
constexpr std::size_t kSerialLength = 8;
}  // namespace
}  // namespace zorbelt

extern "C" uint8_t ZORBELT_CALL Zorbelt_GetSerialNo(DeviceIndex device_index, char serial[10]) {
  using namespace zorbelt;
  TraceCallScope scope;
  TraceDeviceEntry(device_index, "Zorbelt_GetSerialNo");
  uint8_t result = 0;
  DWORD code = ERROR_BAD_UNIT;  // no adapter: outside the table, or none in the slot
  if (serial == nullptr) {
    TraceMessage("Zorbelt_GetSerialNo: no serial-number field given");
    code = ERROR_INVALID_PARAMETER;
  } else if (IsValidIndex(device_index)) {
    AwaitMonitorStartUp();  // the adapters plugged in before the load are in the table then
    std::memset(serial, 0, kSerialField);
    char path[kDevicePathSize] = {};
    std::uint8_t state = DEV_NOT_EXIST;  // without the table, no slot holds an adapter
    {
      TableLockGuard lock;
      if (const DeviceTable* table = Devices()) {
        const DeviceSlot& slot = table->slots[device_index];
        state = slot.state.load(std::memory_order_acquire);
        std::memcpy(path, slot.device_path, kDevicePathSize);
      }
    }
    path[kDevicePathSize - 1] = '\0';
    if (state != DEV_NOT_EXIST) {
      if (const char* found = std::strstr(path, kProductMatch)) {
        // The instance identifier starts after "PID_8001" and its separator; a path that ends
        // sooner gives what it has and nothing read beyond it.
        const std::size_t offset = static_cast<std::size_t>(found - path) + sizeof kProductMatch;
        const std::size_t length = std::strlen(path);
        const std::size_t available = offset < length ? length - offset : 0;
        const std::size_t count = available < kSerialLength ? available : kSerialLength;
        for (std::size_t i = 0; i < count; ++i) serial[i] = UpperAscii(path[offset + i]);
      } else {
        std::memset(serial, '-', kSerialField);  // ten of them, no terminator
      }
      // The state read with the path: one read later, an adapter that went meanwhile would be
      // reported gone with its serial number in the field.
      result = state;
      code = ERROR_SUCCESS;
    }
  }
  TraceDeviceExit(device_index, "Zorbelt_GetSerialNo");
  return ReturnWithCode(result, code);
}
