// Decoding the flash's SFDP basic parameter table, and the JEDEC ID fallback.
#include "flash_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "errors.h"
#include "hex.h"

namespace zorbelt::cli {
namespace {

using std::chrono::microseconds;

constexpr uint16_t kBasicTable = 0xFF00;  // parameter ID of the basic flash parameter table
constexpr uint32_t kWordsKnown = 16;

uint32_t word_at(const std::vector<uint8_t>& table, uint32_t n) {
  const uint32_t i = 4 * n;
  return uint32_t(table[i]) | uint32_t(table[i + 1]) << 8 | uint32_t(table[i + 2]) << 16 |
         uint32_t(table[i + 3]) << 24;
}

// A 7-bit time field: a 5-bit count and a 2-bit unit.
microseconds timed(uint32_t field, const uint32_t (&units_us)[4]) {
  return microseconds(uint64_t((field & 31u) + 1) * units_us[(field >> 5) & 3u]);
}

// Data sheet times of a 25-series part, for chips that do not say.
void typical_times(FlashGeometry& g) {
  g.page_program = microseconds(700);
  for (EraseType& e : g.erases)
    e.typical = microseconds(e.size >= 65536 ? 150'000 : e.size >= 32768 ? 120'000 : 45'000);
  g.chip_erase = microseconds(static_cast<int64_t>(g.size / 65536 * 150'000));
}

}  // namespace

bool parse_sfdp(const std::function<std::vector<uint8_t>(uint32_t, uint32_t)>& read,
                FlashGeometry& out) {
  const std::vector<uint8_t> header = read(0, 8);
  if (header.size() < 8 || !std::equal(header.begin(), header.begin() + 4, "SFDP")) return false;
  const uint32_t headers = header[6] + 1u;
  const std::vector<uint8_t> params = read(8, 8 * headers);
  if (params.size() < 8 * headers) return false;
  for (uint32_t h = 0; h < headers; ++h) {
    const uint8_t* p = params.data() + 8 * h;
    if ((uint16_t(p[7]) << 8 | p[0]) != kBasicTable) continue;
    const uint32_t words = std::min<uint32_t>(p[3], kWordsKnown);
    const uint32_t at = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16;
    if (words < 2) return false;
    const std::vector<uint8_t> table = read(at, 4 * words);
    if (table.size() < 4 * words) return false;

    const uint32_t density = word_at(table, 1);
    const uint64_t bits = density & 0x80000000u
                              ? (density & 0x7FFFFFFFu) < 64 ? 1ull << (density & 0x7FFFFFFFu) : 0
                              : uint64_t(density) + 1;
    if (bits < 8 * 1024) return false;
    FlashGeometry g;
    g.size = bits / 8;
    g.source = "SFDP";
    std::vector<uint32_t> slots;  // which of the four erase types each entry is
    if (words >= 9) {
      for (uint32_t slot = 0; slot < 4; ++slot) {
        const uint32_t type = word_at(table, 7 + slot / 2) >> (16 * (slot % 2));
        const uint32_t log2 = type & 0xFF;
        if (log2 < 8 || log2 >= 32) continue;  // 0: no such type
        g.erases.push_back({1u << log2, uint8_t(type >> 8), {}});
        slots.push_back(slot);
      }
    }
    if (g.erases.empty() && (word_at(table, 0) & 3u) == 1)
      g.erases.push_back({4096, uint8_t(word_at(table, 0) >> 8), {}});
    if (g.erases.empty()) return false;
    // Tables of fewer than 11 words give no times: a data sheet's then.
    typical_times(g);
    if (words >= 11) {
      static constexpr uint32_t kEraseUnits[4] = {1'000, 16'000, 128'000, 1'000'000};
      static constexpr uint32_t kChipUnits[4] = {16'000, 256'000, 4'000'000, 64'000'000};
      const uint32_t erase_times = word_at(table, 9);
      const uint32_t program = word_at(table, 10);
      for (std::size_t i = 0; i < slots.size(); ++i)
        g.erases[i].typical = timed(erase_times >> (4 + 7 * slots[i]), kEraseUnits);
      g.max_factor = 2 * ((erase_times & 15u) + 1);
      g.page = 1u << ((program >> 4) & 15u);
      const uint32_t unit_us = (program >> 13) & 1u ? 64 : 8;
      g.page_program = microseconds(uint64_t(((program >> 8) & 31u) + 1) * unit_us);
      g.chip_erase = timed(program >> 24, kChipUnits);
    }
    std::sort(g.erases.begin(), g.erases.end(),
              [](const EraseType& a, const EraseType& b) { return a.size < b.size; });
    out = g;
    return true;
  }
  return false;
}

FlashGeometry geometry_from_jedec_id(const std::array<uint8_t, 3>& id) {
  // The capacity byte is log2 of the size in bytes for most makers; some count 64 MiB up from 0x20.
  const uint8_t capacity = id[2];
  FlashGeometry g;
  if (capacity >= 0x0A && capacity < 0x20)
    g.size = 1ull << capacity;
  else if (capacity >= 0x20 && capacity <= 0x22)
    g.size = (64ull << 20) << (capacity - 0x20);
  else
    throw Failure(fmt::format(
        "the flash's size is unknown: it has no SFDP table and its JEDEC ID {} gives none",
        to_hex(id)));
  g.source = "JEDEC ID";
  g.erases = {{4096, 0x20, {}}, {65536, 0xD8, {}}};
  typical_times(g);
  return g;
}

}  // namespace zorbelt::cli
