// Version texts: the driver's 50 bytes and the firmware's two records, printable and zero-padded.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim::detail {

namespace {

// Copies text into a 50-byte record, zero-padding the rest.
uint32_t put(uint8_t* out50, uint32_t at, const char* text) {
  for (; *text != '\0' && at < kVersionSize; ++text) out50[at++] = uint8_t(*text);
  return at;
}

}  // namespace

void driver_version(uint8_t* out50) {
  std::memset(out50, 0, kVersionSize);
  put(out50, 0, "Zorbelt USB driver V1.2.0.7 (simulated)");
}

void firmware_version(const AdapterState& s, uint8_t op, uint8_t* out50) {
  std::memset(out50, 0, kVersionSize);
  if (op == kOpFirmwareVersion) {
    put(out50, 0, "Zorbelt FW V2.10 build 2026-11-30");
  } else {
    // The board record carries the serial, so tests can tell adapters apart.
    char serial[kSerialSize + 1] = {};
    std::memcpy(serial, s.system.serial, kSerialSize);
    put(out50, put(out50, 0, "Zorbelt HW REV C SN "), serial);
  }
}

}  // namespace zorbelt::sim::detail
