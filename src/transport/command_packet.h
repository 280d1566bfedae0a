// The 64-byte command packet every adapter function sends on the bulk pipe: classes, operations,
// the fixed header time-out, and one small builder per request layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorbelt.h"

namespace zorbelt {

inline constexpr std::size_t kPacketSize = 64;
// Written requests and read replies both wait this long; SPI data requests take the caller's.
inline constexpr std::uint32_t CMD_TIMEOUT_MS = 100;

// Byte 0 of a request, repeated in byte 0 of its reply.
inline constexpr std::uint8_t CMD_CLASS_SPI = 0x82;
inline constexpr std::uint8_t CMD_CLASS_GPIO = 0x85;
inline constexpr std::uint8_t CMD_CLASS_BUFFER = 0x8D;
inline constexpr std::uint8_t CMD_CLASS_TRIGGER = 0x8E;
inline constexpr std::uint8_t CMD_CLASS_SYSTEM = 0x8F;

// Byte 1, within its class.
inline constexpr std::uint8_t kOpSpiRead = 0x10;
inline constexpr std::uint8_t kOpSpiWrite = 0x11;
inline constexpr std::uint8_t kOpSpiSetConfig = 0x12;
inline constexpr std::uint8_t kOpSpiGetConfig = 0x13;
inline constexpr std::uint8_t kOpSpiTransfer = 0x19;
inline constexpr std::uint8_t kOpGpioRead = 0x10;
inline constexpr std::uint8_t kOpGpioWrite = 0x11;
inline constexpr std::uint8_t kOpGpioSetConfig = 0x12;
inline constexpr std::uint8_t kOpGpioGetConfig = 0x13;
inline constexpr std::uint8_t kOpBufferRead = 0x10;
inline constexpr std::uint8_t kOpBufferWrite = 0x11;
inline constexpr std::uint8_t kOpTrigSetConfig = 0x12;
inline constexpr std::uint8_t kOpTrigGetConfig = 0x13;
inline constexpr std::uint8_t kOpTrigOn = 0x20;
inline constexpr std::uint8_t kOpTrigOff = 0x21;
inline constexpr std::uint8_t kOpFirmwareVersion = 0x15;  // version type 2
inline constexpr std::uint8_t kOpHardwareVersion = 0x16;  // version type 3
inline constexpr std::uint8_t kOpDfuMode = 0x23;

// At most this many SPI command bytes fit behind the 8-byte header.
inline constexpr std::uint8_t kMaxSpiCommandBytes = 56;

// A request, and afterwards the reply read over it. Bytes a layout does not name carry no
// meaning; they start as zero so that nothing left on the stack ever reaches the device.
struct CommandPacket {
  std::uint8_t bytes[kPacketSize]{};
};
static_assert(sizeof(CommandPacket) == kPacketSize);

namespace packet {

inline void PutLe32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void PutBe32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t GetBe32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

}  // namespace packet

// Class and operation only: the requests that name no other byte.
inline void BuildBareRequest(CommandPacket& p, std::uint8_t cls, std::uint8_t op) {
  p.bytes[0] = cls;
  p.bytes[1] = op;
}

inline std::uint8_t ClampSpiCommandLength(std::uint8_t n) {
  return n > kMaxSpiCommandBytes ? kMaxSpiCommandBytes : n;
}

// SPI read (0x10) or write (0x11): command-byte count, zero, 32-bit little-endian data length,
// then the command bytes. `command` is not read when `n` is 0; `n` is already clamped.
inline void BuildSpiDataRequest(CommandPacket& p, std::uint8_t op, const std::uint8_t* command,
                                std::uint8_t n, std::uint32_t length) {
  BuildBareRequest(p, CMD_CLASS_SPI, op);
  p.bytes[2] = n;
  p.bytes[3] = 0;
  packet::PutLe32(&p.bytes[4], length);
  if (n != 0) std::memcpy(&p.bytes[8], command, n);
}

// SPI exchange (0x19): the 16-bit length in the low half of the little-endian field at 4.
inline void BuildSpiTransferRequest(CommandPacket& p, std::uint16_t length) {
  BuildBareRequest(p, CMD_CLASS_SPI, kOpSpiTransfer);
  packet::PutLe32(&p.bytes[4], length);
}

// SPI set configuration (0x12): the only request whose every byte is given, 0x55 where unnamed.
inline void BuildSpiSetConfigRequest(CommandPacket& p, const SPIConfig& config) {
  std::memset(p.bytes, 0x55, kPacketSize);
  BuildBareRequest(p, CMD_CLASS_SPI, kOpSpiSetConfig);
  p.bytes[2] = 0x02;
  p.bytes[3] = 0x00;
  packet::PutLe32(&p.bytes[4], 0);
  std::memcpy(&p.bytes[8], config.bytes, sizeof config.bytes);
}

// GPIO set configuration (0x12): byte 2 zero, the word big-endian at 8.
inline void BuildGpioSetConfigRequest(CommandPacket& p, std::uint32_t word) {
  BuildBareRequest(p, CMD_CLASS_GPIO, kOpGpioSetConfig);
  p.bytes[2] = 0;
  packet::PutBe32(&p.bytes[8], word);
}

// GPIO write (0x11): the two output bytes at 8 and 9, in argument order.
inline void BuildGpioWriteRequest(CommandPacket& p, std::uint8_t first, std::uint8_t second) {
  BuildBareRequest(p, CMD_CLASS_GPIO, kOpGpioWrite);
  p.bytes[8] = first;
  p.bytes[9] = second;
}

// Buffer read (0x10) or write (0x11): length little-endian at 4, address big-endian at 8.
inline void BuildBufferRequest(CommandPacket& p, std::uint8_t op, std::uint16_t address,
                               std::uint16_t length) {
  BuildBareRequest(p, CMD_CLASS_BUFFER, op);
  p.bytes[2] = 0x02;
  p.bytes[3] = 0x00;
  packet::PutLe32(&p.bytes[4], length);
  p.bytes[8] = static_cast<std::uint8_t>(address >> 8);
  p.bytes[9] = static_cast<std::uint8_t>(address);
}

// Trigger set configuration (0x12): the record fills bytes 8 to 63.
inline void BuildTrigSetConfigRequest(CommandPacket& p, const TrigConfig& config) {
  BuildBareRequest(p, CMD_CLASS_TRIGGER, kOpTrigSetConfig);
  std::memcpy(&p.bytes[8], config.bytes, sizeof config.bytes);
}

// A reply counts only when it repeats the class that was sent.
inline bool ReplyMatches(const CommandPacket& reply, std::uint8_t cls) {
  return reply.bytes[0] == cls;
}

// The GPIO configuration word of a get-configuration reply, big-endian at 1.
inline std::uint32_t GpioConfigFromReply(const CommandPacket& reply) {
  return packet::GetBe32(&reply.bytes[1]);
}

}  // namespace zorbelt
