// The flash's SFDP area (read with 0x5A): a header, one parameter header and a basic flash
// parameter table of 16 words giving the density, the two erase types (4 KiB 0x20, 64 KiB 0xD8)
// and typical program and erase times taken from the model's own FlashTiming, so a host that
// estimates from the table sees the times the model keeps.
#include "internal.h"

namespace zorbelt::sim::detail {

namespace {

constexpr uint32_t kTableAt = 0x30;
constexpr uint32_t kTableWords = 16;

// (count + 1) * unit >= us with the smallest unit whose count fits in five bits.
uint32_t time_field(uint32_t us, const uint32_t* units_us, uint32_t n_units) {
  for (uint32_t u = 0; u < n_units; ++u) {
    const uint64_t steps = (uint64_t(us) + units_us[u] - 1) / units_us[u];
    if (steps <= 32 || u + 1 == n_units)
      return (u << 5) | uint32_t((steps == 0 ? 1 : steps > 32 ? 32 : steps) - 1);
  }
  return 0;
}

uint32_t table_word(const FlashTiming& t, uint32_t word) {
  static constexpr uint32_t kEraseUnits[] = {1'000, 16'000, 128'000, 1'000'000};
  static constexpr uint32_t kProgramUnits[] = {8, 64};
  static constexpr uint32_t kChipUnits[] = {16'000, 256'000, 4'000'000, 64'000'000};
  switch (word) {
    case 0:  // 4 KiB erase 0x20, writes of 64 bytes or more, 3-byte addresses, 1-1-1 reads only
      return 0xFF8020E5;
    case 1:  // density in bits, minus one
      return kFlashSize * 8u - 1u;
    case 4:
      return 0xFFFFFFEE;  // no 2-2-2 or 4-4-4 reads
    case 5:
    case 6:
      return 0x0000FFFF;
    case 7:  // erase type 1: 2^12 bytes with 0x20; type 2: 2^16 bytes with 0xD8
      return 0xD810200C;
    case 9:  // typical erase times; the maximum is 2 * (3 + 1) times the typical
      return 3u | time_field(t.sector_erase_us, kEraseUnits, 4) << 4 |
             time_field(t.block_erase_us, kEraseUnits, 4) << 11;
    case 10:  // 256-byte pages; typical page program and chip erase; maximum 2 * (3 + 1) times
      return 3u | 8u << 4 | (time_field(t.page_program_us, kProgramUnits, 2) & 0x3F) << 8 |
             time_field(t.chip_erase_us, kChipUnits, 4) << 24;
    case 11:
    case 12:
    case 13:  // no suspend, no deep power-down
      return 0xFFFFFFFF;
    default:  // no fast reads, no further erase types, no quad enable, no 4-byte addresses
      return 0;
  }
}

}  // namespace

uint8_t sfdp_byte(const FlashTiming& t, uint32_t addr) {
  static constexpr uint8_t kHeaders[16] = {'S',  'F',  'D',  'P',         0x06,
                                           0x01, 0x00, 0xFF,  // revision 1.6, one parameter header
                                           0x00, 0x06, 0x01, kTableWords, kTableAt,
                                           0,    0,    0xFF};  // basic table 1.6 at kTableAt
  if (addr < sizeof kHeaders) return kHeaders[addr];
  if (addr < kTableAt || addr >= kTableAt + kTableWords * 4) return 0xFF;
  const uint32_t offset = addr - kTableAt;
  return uint8_t(table_word(t, offset / 4) >> (8 * (offset % 4)));
}

}  // namespace zorbelt::sim::detail
