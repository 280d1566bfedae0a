// A 25-series SPI NOR flash on the adapter's SPI bus: JEDEC ID, read, page program, sector and
// chip erase, each built from SPI read and write requests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zorbelt.hpp"

namespace zorbelt::cli {

inline constexpr uint32_t kFlashPage = 256;
inline constexpr uint32_t kFlashSector = 4096;
inline constexpr uint32_t kFlashReadBlock = 64 * 1024;      // one SPI read request per block
inline constexpr uint64_t kFlashAddressLimit = 1ull << 24;  // 3-byte addresses

// Called after each piece of work with the bytes it covered.
using ProgressFn = std::function<void(uint32_t bytes)>;

class SpiNor {
 public:
  SpiNor(Adapter& adapter, uint32_t timeout_ms) : adapter_(adapter), timeout_ms_(timeout_ms) {}

  std::array<uint8_t, 3> jedec_id();
  // Bytes from 24-bit address space; total capacity from the JEDEC ID (2^id[2] bytes).
  void read(uint32_t address, std::span<uint8_t> out, const ProgressFn& progress = {});
  // Programs page by page (the data must lie in erased flash); waits for each page.
  void program(uint32_t address, std::span<const uint8_t> data, const ProgressFn& progress = {});
  // Erases the 4 KiB sectors that [address, address + length) touches.
  void erase_sectors(uint32_t address, uint32_t length, const ProgressFn& progress = {});
  void erase_chip();

 private:
  void write_enable();
  void wait_ready(uint32_t limit_ms);
  uint8_t status();

  Adapter& adapter_;
  uint32_t timeout_ms_;
};

}  // namespace zorbelt::cli
