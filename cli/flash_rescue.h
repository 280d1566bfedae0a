// What a flash write that failed once its erases had begun leaves the user: the flash as it was
// before the write, saved to a file in the tool's state directory, and words saying which bytes
// around the range may be gone and the command that writes them back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "flash_plan.h"

namespace zorbelt::cli {

struct FlashRange {
  uint32_t first;
  uint32_t last;  // inclusive
  uint64_t bytes() const { return uint64_t{last} - first + 1; }
};

// The bytes the erases took outside [at, end), adjacent ones joined, in address order.
std::vector<FlashRange> erased_around(std::span<const EraseStep> erased, uint32_t at, uint64_t end);

struct FlashRescue {
  std::filesystem::path file;    // empty: it could not be saved
  std::vector<FlashRange> lost;  // erased_around()
  std::string text;              // for the end of the error line
};

// Saves `before` (the flash from `base` on, read before the first erase) under `directory`, or
// the current directory when that fails; `serial` picks the adapter in the command it gives.
// Throws nothing: the failure it follows is the one to report.
FlashRescue save_flash_rescue(const std::filesystem::path& directory, const std::string& serial,
                              uint32_t base, std::span<const uint8_t> before,
                              std::span<const EraseStep> erased, uint32_t at, uint64_t end);

}  // namespace zorbelt::cli
