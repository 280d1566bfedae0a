// Test fixture: a zero-filled adapter driven through the model's request interface.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt::sim::test {

using Bytes = std::vector<uint8_t>;
using Packet = std::array<uint8_t, 64>;

// All other bytes are zero, so a length or address that a test does not set is 0, and a header
// sent this way opens no data phase.
inline Packet packet(uint8_t cls, uint8_t op) {
  Packet p{};
  p[0] = cls;
  p[1] = op;
  return p;
}

class Model : public ::testing::Test {
 protected:
  // Value-initialised: the zero-filled memory a fresh shared segment gives.
  std::unique_ptr<AdapterState> owned_ = std::make_unique<AdapterState>();
  // Must stay below owned_: members are initialised in declaration order, and this reference needs
  // the adapter to exist.
  AdapterState& s = *owned_;
  // Time stands still unless a test changes it or passes its own value, so results do not depend
  // on the real clock.
  uint64_t now = 5'000'000'000;

  void SetUp() override { adapter_init(s, "A1B2C3D4"); }

  Completion write(const uint8_t* data, uint32_t len) {
    return adapter_write_now(s, data, len, reinterpret_cast<uintptr_t>(data), now);
  }
  Completion send(const Packet& p) { return write(p.data(), 64); }
  Completion send(uint8_t cls, uint8_t op) { return send(packet(cls, op)); }
  Completion write(const Bytes& b) { return write(b.data(), uint32_t(b.size())); }

  Bytes read(uint32_t n, Completion* c = nullptr) {
    Bytes b(n);
    const Completion got =
        adapter_read_now(s, b.data(), n, reinterpret_cast<uintptr_t>(b.data()), now);
    if (c != nullptr) *c = got;
    // Shrinks to the bytes moved, so a read that gets nothing returns an empty vector. Pass c to
    // tell why.
    b.resize(got.count);
    return b;
  }
  // Fails the test unless a full 64-byte packet is waiting.
  Packet reply() {
    Packet p{};
    const Completion c = adapter_read_now(s, p.data(), 64, 0, now);
    EXPECT_EQ(c.error, 0u);
    EXPECT_EQ(c.count, 64u);
    return p;
  }
  Completion control(uint32_t code, uint8_t* out = nullptr, uint32_t out_len = 0) {
    return adapter_control_now(s, code, out, out_len, reinterpret_cast<uintptr_t>(out), now);
  }

  // SPI transfers as the library frames them: header, then data phase(s).
  void spi_write(const Bytes& cmd, const Bytes& data) {
    Packet p = packet(kClassSpi, kOpSpiWrite);
    p[2] = uint8_t(cmd.size());
    const uint32_t n = uint32_t(data.size());
    // Least significant byte first: 300 is sent as 0x2C, 0x01, 0x00, 0x00.
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(n >> (8 * i));
    // cmd must hold at most 56 bytes, or the copy runs past the packet.
    std::copy(cmd.begin(), cmd.end(), p.begin() + 8);
    ASSERT_EQ(send(p).error, 0u);
    // A zero length opens no data phase, so a write here would be handled as a packet.
    if (n > 0) {
      ASSERT_EQ(write(data).count, n);
    }
  }
  void spi_cmd(const Bytes& cmd) { spi_write(cmd, {}); }
  Bytes spi_read(const Bytes& cmd, uint32_t n) {
    Packet p = packet(kClassSpi, kOpSpiRead);
    p[2] = uint8_t(cmd.size());
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(n >> (8 * i));
    std::copy(cmd.begin(), cmd.end(), p.begin() + 8);
    EXPECT_EQ(send(p).error, 0u);
    return read(n);
  }
  Bytes spi_transfer(const Bytes& out) {
    Packet p = packet(kClassSpi, kOpSpiTransfer);
    // Only 16 bits of the length are sent, so out must stay below 65536 bytes.
    p[4] = uint8_t(out.size());
    p[5] = uint8_t(out.size() >> 8);
    EXPECT_EQ(send(p).error, 0u);
    EXPECT_EQ(write(out).count, out.size());
    // The received bytes become readable only after the last outgoing byte has been written.
    return read(uint32_t(out.size()));
  }
  // Sends the standard flash read-status command; at() throws if no byte came back.
  uint8_t status() { return spi_read({0x05}, 1).at(0); }
};

}  // namespace zorbelt::sim::test
