// Wire constants the simulated adapter understands: packet classes and operations, the driver's
// control codes and the Win32 error codes its completions carry.
#pragma once

#include <cstdint>

namespace zorbelt::sim {

inline constexpr uint32_t kPacketSize = 64;

// Byte 0 of every command packet and of its reply.
inline constexpr uint8_t kClassSpi = 0x82;
inline constexpr uint8_t kClassGpio = 0x85;
inline constexpr uint8_t kClassBuffer = 0x8D;
inline constexpr uint8_t kClassTrigger = 0x8E;
inline constexpr uint8_t kClassSystem = 0x8F;

// Byte 1, per class.
inline constexpr uint8_t kOpSpiRead = 0x10;
inline constexpr uint8_t kOpSpiWrite = 0x11;
inline constexpr uint8_t kOpSpiSetConfig = 0x12;
inline constexpr uint8_t kOpSpiGetConfig = 0x13;
inline constexpr uint8_t kOpSpiTransfer = 0x19;
inline constexpr uint8_t kOpGpioRead = 0x10;
inline constexpr uint8_t kOpGpioWrite = 0x11;
inline constexpr uint8_t kOpGpioSetConfig = 0x12;
inline constexpr uint8_t kOpGpioGetConfig = 0x13;
inline constexpr uint8_t kOpBufferRead = 0x10;
inline constexpr uint8_t kOpBufferWrite = 0x11;
inline constexpr uint8_t kOpTrigSetConfig = 0x12;
inline constexpr uint8_t kOpTrigGetConfig = 0x13;
inline constexpr uint8_t kOpTrigOn = 0x20;
inline constexpr uint8_t kOpTrigOff = 0x21;
inline constexpr uint8_t kOpFirmwareVersion = 0x15;
inline constexpr uint8_t kOpHardwareVersion = 0x16;
inline constexpr uint8_t kOpDfuMode = 0x23;

// Driver control codes: CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
inline constexpr uint32_t ctl_code(uint32_t function) {
  return (0x22u << 16) | (function << 2);
}
inline constexpr uint32_t kIoctlReset = ctl_code(1);        // 0x220004
inline constexpr uint32_t kIoctlGetVersion = ctl_code(3);   // 0x22000C
inline constexpr uint32_t kIoctlReadFifo = ctl_code(5);     // 0x220014
inline constexpr uint32_t kIoctlGetFifoLeft = ctl_code(6);  // 0x220018
inline constexpr uint32_t kIoctlInitFifo = ctl_code(7);     // 0x22001C
static_assert(kIoctlReset == 0x220004 && kIoctlGetVersion == 0x22000C &&
              kIoctlReadFifo == 0x220014 && kIoctlGetFifoLeft == 0x220018 &&
              kIoctlInitFifo == 0x22001C);

// Win32 error codes as the system reports them; the model has no <windows.h>.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;  // unknown control code
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // version output under 50 bytes
inline constexpr uint32_t kErrorOperationAborted = 995;    // cancelled request
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;  // adapter left the bus

// USB identity: the adapter normally, and the firmware-update device that replaces it.
inline constexpr uint16_t kVendorId = 0x0483;
inline constexpr uint16_t kProductIdAdapter = 0x8001;
inline constexpr uint16_t kProductIdDfu = 0xDF11;

// Sizes of the records the firmware and driver keep.
inline constexpr uint32_t kSpiConfigSize = 12;
inline constexpr uint32_t kTrigConfigSize = 56;
inline constexpr uint32_t kVersionSize = 50;

}  // namespace zorbelt::sim
