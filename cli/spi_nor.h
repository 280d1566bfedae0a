// A 25-series SPI NOR flash on the adapter's SPI bus: JEDEC ID, SFDP, read, page program, block
// and chip erase, each built from SPI read and write requests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zorbelt.hpp"

namespace zorbelt::cli {

inline constexpr uint32_t kFlashPage = 256;
inline constexpr uint32_t kFlashReadBlock = 64 * 1024;      // one SPI read request per block
inline constexpr uint64_t kFlashAddressLimit = 1ull << 24;  // 3-byte addresses

// Called after each piece of work with the bytes it covered (0 while waiting on the chip).
using ProgressFn = std::function<void(uint32_t bytes)>;

class SpiNor {
 public:
  SpiNor(Adapter& adapter, uint32_t timeout_ms) : adapter_(adapter), timeout_ms_(timeout_ms) {}

  std::array<uint8_t, 3> jedec_id();
  // A program or erase still runs (a busy chip answers nothing but its status).
  bool busy();
  // `n` bytes of the SFDP area at `address` (0xFF from a chip without one).
  std::vector<uint8_t> sfdp(uint32_t address, uint32_t n);
  void read(uint32_t address, std::span<uint8_t> out, const ProgressFn& progress = {});
  // Programs page by page (the data must lie in erased flash); waits for each page.
  void program(uint32_t address, std::span<const uint8_t> data, const ProgressFn& progress = {});
  // One erase command at `address` (aligned to the erase's size); waits up to `limit`.
  void erase(uint8_t opcode, uint32_t address, std::chrono::milliseconds limit,
             const ProgressFn& waiting = {});
  void erase_chip(std::chrono::milliseconds limit, const ProgressFn& waiting = {});
  // Returns once a program or erase sent earlier (by work that was stopped) has ended.
  void wait_while_busy(std::chrono::milliseconds limit) { wait_ready(limit, {}); }

 private:
  void write_enable();
  void wait_ready(std::chrono::milliseconds limit, const ProgressFn& waiting);
  uint8_t status();

  Adapter& adapter_;
  uint32_t timeout_ms_;
};

}  // namespace zorbelt::cli
