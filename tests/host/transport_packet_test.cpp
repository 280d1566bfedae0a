// The request builders against the table of bytes each request sets: every named byte holds its
// value, and every byte the table does not name is left as it was (here 0xEE).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "transport/command_packet.h"

namespace zorbelt {
namespace {

// Each row pairs a builder call with the bytes it must leave behind, and one loop runs the whole
// table: it fills a packet with 0xEE, calls the builder, then compares all 64 bytes. Offsets
// missing from a row's map are expected to stay 0xEE, so a stray write fails as surely as a wrong
// value. The small helpers supply recognisable patterns, which makes a shifted or truncated copy
// visible. Two further tests cover the requests that have no fields and the functions that clamp a
// length or read a reply.
struct Row {
  const char* name;
  std::function<void(CommandPacket&)> build;
  std::map<int, std::uint8_t> set;  // offset -> value; every other byte stays 0xEE
};

// Each run gives a start offset and consecutive values: {8, {0xA5, 0x5A}} becomes 8 -> 0xA5 and 9
// -> 0x5A. Gaps between runs stay unnamed and so are checked for 0xEE. Where runs overlap, the
// later one wins.
std::map<int, std::uint8_t> Bytes(
    std::initializer_list<std::pair<int, std::vector<std::uint8_t>>> runs) {
  std::map<int, std::uint8_t> out;
  for (const auto& [start, values] : runs) {
    for (std::size_t i = 0; i < values.size(); ++i) out[start + static_cast<int>(i)] = values[i];
  }
  return out;
}

// Counts up from the first value and wraps after 0xFF, so Count(0, 56) is 0 to 55.
std::vector<std::uint8_t> Count(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}

// From index 1 on, each byte equals its index, so a copy that starts at the wrong place shows up.
// The array is longer than the 56 bytes a packet can take, which lets the clamped row read from it
// without running past its end.
const std::uint8_t kCommand[64] = {
    0x9F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

SPIConfig Spi() {
  SPIConfig c;
  for (int i = 0; i < 12; ++i) c.bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
  return c;
}

// Holds the same sequence as Count(0, 56), which the trigger row expects from offset 8.
TrigConfig Trig() {
  TrigConfig c;
  for (int i = 0; i < 56; ++i) c.bytes[i] = static_cast<std::uint8_t>(i);
  return c;
}

// Names all 64 bytes, so this row leaves none at 0xEE: the header in 0 to 7, the record 0xC0 to
// 0xCB in 8 to 19, and the 0x55 fill in 20 to 63.
std::vector<std::uint8_t> SpiSetAll() {
  std::vector<std::uint8_t> all(64, 0x55);
  const std::uint8_t head[8] = {0x82, 0x12, 0x02, 0x00, 0, 0, 0, 0};
  std::memcpy(all.data(), head, 8);
  for (int i = 0; i < 12; ++i) all[8 + i] = static_cast<std::uint8_t>(0xC0 + i);
  return all;
}

// The multi-byte rows use values whose bytes differ, so a swapped order fails: length 300 is
// 0x012C and lands as 2C 01 00 00, while address 0x3C5 lands as 03 C5.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"spi read, 3 command bytes, length 0x12345678",
       [](CommandPacket& p) { BuildSpiDataRequest(p, kOpSpiRead, kCommand, 3, 0x12345678); },
       Bytes({{0, {0x82, 0x10, 3, 0, 0x78, 0x56, 0x34, 0x12, 0x9F, 0x01, 0x02}}})},
      {"spi write, no command bytes: the pointer is not read",
       [](CommandPacket& p) { BuildSpiDataRequest(p, kOpSpiWrite, nullptr, 0, 256); },
       Bytes({{0, {0x82, 0x11, 0, 0, 0x00, 0x01, 0x00, 0x00}}})},
      {"spi read, 200 command bytes clamped to 56",
       [](CommandPacket& p) {
         // The clamp is applied by the caller here, not expected of the builder: 200 becomes 56,
         // and 8 header bytes plus 56 fill the packet exactly.
         BuildSpiDataRequest(p, kOpSpiRead, kCommand, ClampSpiCommandLength(200), 1);
       },
       Bytes({{0, {0x82, 0x10, 56, 0, 1, 0, 0, 0}},
              {8, std::vector<std::uint8_t>(kCommand, kCommand + 56)}})},
      {"spi set configuration: 0x55 fill, zeros at 4 to 7",
       [](CommandPacket& p) { BuildSpiSetConfigRequest(p, Spi()); }, Bytes({{0, SpiSetAll()}})},
      {"spi exchange, length 0xBEEF", [](CommandPacket& p) { BuildSpiTransferRequest(p, 0xBEEF); },
       Bytes({{0, {0x82, 0x19}}, {4, {0xEF, 0xBE, 0, 0}}})},
      {"gpio set configuration 0x11223344, most significant first",
       [](CommandPacket& p) { BuildGpioSetConfigRequest(p, 0x11223344); },
       Bytes({{0, {0x85, 0x12, 0x00}}, {8, {0x11, 0x22, 0x33, 0x44}}})},
      {"gpio write 0xA5 0x5A", [](CommandPacket& p) { BuildGpioWriteRequest(p, 0xA5, 0x5A); },
       Bytes({{0, {0x85, 0x11}}, {8, {0xA5, 0x5A}}})},
      {"buffer read of 300 bytes at 0x3C5: length low first, address high first",
       [](CommandPacket& p) { BuildBufferRequest(p, kOpBufferRead, 0x3C5, 300); },
       Bytes({{0, {0x8D, 0x10, 0x02, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x03, 0xC5}}})},
      {"buffer write of 0 bytes at 0xFFFF",
       [](CommandPacket& p) { BuildBufferRequest(p, kOpBufferWrite, 0xFFFF, 0); },
       Bytes({{0, {0x8D, 0x11, 0x02, 0x00, 0, 0, 0, 0, 0xFF, 0xFF}}})},
      {"trigger set configuration: record 0..55 in bytes 8 to 63",
       [](CommandPacket& p) { BuildTrigSetConfigRequest(p, Trig()); },
       Bytes({{0, {0x8E, 0x12}}, {8, Count(0, 56)}})},
  };
  return rows;
}

TEST(CommandPacket, BuildersSetExactlyTheTabledBytes) {
  for (const Row& row : Rows()) {
    CommandPacket p;
    // A fresh packet is already zero, which would hide a builder that wrongly writes zeros, so the
    // fill must come before the build.
    std::memset(p.bytes, 0xEE, sizeof p.bytes);
    row.build(p);
    for (int i = 0; i < 64; ++i) {
      const auto named = row.set.find(i);
      const std::uint8_t want = named == row.set.end() ? 0xEE : named->second;
      EXPECT_EQ(p.bytes[i], want) << row.name << ", byte " << i;
    }
  }
}

TEST(CommandPacket, BareRequestsSetClassAndOperationOnly) {
  const std::pair<std::uint8_t, std::uint8_t> bare[] = {{0x82, 0x13}, {0x85, 0x10}, {0x85, 0x13},
                                                        {0x8E, 0x13}, {0x8E, 0x20}, {0x8E, 0x21},
                                                        {0x8F, 0x15}, {0x8F, 0x16}, {0x8F, 0x23}};
  for (const auto& [cls, op] : bare) {
    CommandPacket p;
    std::memset(p.bytes, 0xEE, sizeof p.bytes);
    BuildBareRequest(p, cls, op);
    EXPECT_EQ(p.bytes[0], cls);
    EXPECT_EQ(p.bytes[1], op);
    for (int i = 2; i < 64; ++i) EXPECT_EQ(p.bytes[i], 0xEE) << int{cls} << "/" << int{op};
  }
  EXPECT_EQ(CommandPacket{}.bytes[63], 0) << "a fresh packet sends zeros where nothing is set";
}

// 56 is what remains of 64 bytes after the 8-byte header, so 56 passes and 57 is the first value
// cut. The configuration word is read from bytes 1 to 4, most significant first, because byte 0
// carries the class that ReplyMatches compares.
TEST(CommandPacket, ClampAndReplyFields) {
  EXPECT_EQ(ClampSpiCommandLength(0), 0);
  EXPECT_EQ(ClampSpiCommandLength(56), 56);
  EXPECT_EQ(ClampSpiCommandLength(57), 56);
  EXPECT_EQ(ClampSpiCommandLength(255), 56);
  CommandPacket reply;
  reply.bytes[0] = 0x85;
  reply.bytes[1] = 0x01;
  reply.bytes[2] = 0x02;
  reply.bytes[3] = 0x03;
  reply.bytes[4] = 0x04;
  EXPECT_EQ(GpioConfigFromReply(reply), 0x01020304u);
  EXPECT_TRUE(ReplyMatches(reply, CMD_CLASS_GPIO));
  EXPECT_FALSE(ReplyMatches(reply, CMD_CLASS_SPI));
}

}  // namespace
}  // namespace zorbelt
