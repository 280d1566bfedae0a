// What the flash on the bus says about itself: its size, its page, the erases it offers and how
// long its work takes. From its SFDP table where it has one, else from the capacity byte of its
// JEDEC ID with the times a 25-series data sheet gives.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorbelt::cli {

class SpiNor;

struct EraseType {
  uint32_t size;  // bytes, a power of two
  uint8_t opcode;
  std::chrono::microseconds typical;
};

struct FlashGeometry {
  uint64_t size = 0;              // bytes the chip holds
  const char* source = "";        // "SFDP" or "JEDEC ID"
  uint32_t page = 256;            // bytes one page program takes
  std::vector<EraseType> erases;  // smallest first; never empty
  std::chrono::microseconds page_program{700};
  std::chrono::microseconds chip_erase{0};  // typical
  uint32_t max_factor = 10;                 // worst case over typical, for time-outs

  const EraseType& smallest_erase() const { return erases.front(); }
  const EraseType& largest_erase() const { return erases.back(); }
};

// Decodes an SFDP area read from address 0 (`read` returns `n` bytes at an SFDP address).
// False when there is no valid header or basic parameter table.
bool parse_sfdp(const std::function<std::vector<uint8_t>(uint32_t, uint32_t)>& read,
                FlashGeometry& out);
// A chip without an SFDP table: the size from the capacity byte of its JEDEC ID, 4 KiB and
// 64 KiB erases and a data sheet's times. Throws Failure when the byte gives no size.
FlashGeometry geometry_from_jedec_id(const std::array<uint8_t, 3>& id);
// Asks the chip: SFDP, else the JEDEC ID; throws Failure when no flash answers, it is busy, or
// neither tells the size.
FlashGeometry read_geometry(SpiNor& nor);

}  // namespace zorbelt::cli
