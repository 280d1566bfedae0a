// How a write reaches its new content at the least cost in chip time: which erases to send (the
// largest that pays, a chip erase for the whole chip) and which pages to program (none that
// already hold the data, no blank page after an erase).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "flash_geometry.h"

namespace zorbelt::cli {

struct EraseStep {
  uint32_t address;
  uint32_t size;  // the chip's size for a chip erase
  bool chip;      // a chip erase rather than `opcode` at `address`
  uint8_t opcode;
  std::chrono::microseconds typical;
};

struct WritePlan {
  std::vector<EraseStep> erases;  // in address order
  std::vector<uint32_t> pages;    // addresses of the pages to program, in order
  // Counted among the pages that hold a byte of the range asked, as a write reports them:
  uint32_t pages_equal = 0;  // left alone: they hold the data already
  uint32_t pages_blank = 0;  // erased and meant to stay blank: not programmed
  // Pages outside the range asked that are programmed: what the erases took, written back.
  uint32_t pages_written_back = 0;
  uint64_t erased_bytes() const;
  // The pages programmed that hold a byte of the range asked.
  std::size_t pages_of_range() const { return pages.size() - pages_written_back; }
};

// `base` is where `old_bytes` and `new_bytes` start; both cover whole units of the geometry's
// largest erase (or the whole chip), and differ only inside [at, end), the range asked. Without
// `may_erase`, every page that differs is programmed.
WritePlan plan_write(const FlashGeometry& geometry, uint32_t base,
                     std::span<const uint8_t> old_bytes, std::span<const uint8_t> new_bytes,
                     bool may_erase, uint32_t at, uint64_t end);

// The erases that clear [address, address + length) in whole units of the smallest erase,
// largest first where a unit fits, a chip erase for the whole chip.
std::vector<EraseStep> plan_erase(const FlashGeometry& geometry, uint32_t address, uint32_t length);

}  // namespace zorbelt::cli
