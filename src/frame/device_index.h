// The slot numbers that every subsystem passes around: a DeviceIndex names one of the ten slots
// of the shared table, 0 to 9 (INVALID_DEVICE_INDEX, 255, names none).
#pragma once

#include <cstddef>

#include "zorbelt.h"

namespace zorbelt {

inline constexpr std::size_t kSlotCount = 10;

inline bool IsValidIndex(unsigned index) {
  return index < kSlotCount;
}

}  // namespace zorbelt
