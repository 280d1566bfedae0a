// The tool's pure logic as tables of cases: the write and erase planners, the SFDP decoder and
// the hex and number parsers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "errors.h"
#include "flash_geometry.h"
#include "flash_plan.h"
#include "hex.h"

namespace zorbelt::cli {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// A 256 KiB chip of four 64 KiB blocks, with 4 KiB sectors and 32 KiB half blocks.
constexpr uint32_t kChip = 0x40000;
// The erase types go from smallest to largest, and their times set what a plan costs. One 64 KiB
// erase takes 150 ms, against 2 x 120 ms by half blocks or 16 x 45 = 720 ms by sectors, so
// changing these numbers can change the plans the cases expect.
FlashGeometry test_chip() {
  FlashGeometry g;
  g.size = kChip;
  g.source = "test";
  g.erases = {{4096, 0x20, milliseconds(45)},
              {32768, 0x52, milliseconds(120)},
              {65536, 0xD8, milliseconds(150)}};
  g.page_program = microseconds(700);
  // Less than the 4 x 150 = 600 ms of erasing the four blocks one by one, so a chip erase is the
  // cheaper way to clear everything.
  g.chip_erase = milliseconds(400);
  return g;
}

// The seed is fixed, so a call with the same arguments returns the same bytes in each run, and the
// page counts in the tables stay reproducible.
Bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// What a chip holds after the plan: erases set every bit, programs only clear them.
Bytes apply(const WritePlan& plan, uint32_t base, Bytes chip, const Bytes& wanted, uint32_t page) {
  // Steps carry chip addresses while the buffer starts at base, hence the subtraction. A step
  // outside the buffer would write out of bounds, so the caller's window must cover the whole
  // plan. Erases run before the programs because an erase after them would wipe the new pages.
  for (const EraseStep& e : plan.erases)
    std::fill_n(chip.begin() + (e.address - base), e.size, uint8_t{0xFF});
  // The AND lets a program turn 1 into 0 but not back. A page that needed an erase the plan left
  // out therefore ends up different from the wanted bytes, and so does an erased page the plan
  // forgot to program again.
  for (const uint32_t p : plan.pages)
    for (uint32_t i = 0; i < page; ++i) chip[p - base + i] &= wanted[p - base + i];
  return chip;
}

using Erases = std::vector<std::tuple<uint32_t, uint32_t, bool>>;  // address, size, chip erase
// Tuples compare with == and are printed by a failing EXPECT_EQ. The order of the steps counts in
// the comparison.
Erases erases_of(const std::vector<EraseStep>& steps) {
  Erases out;
  for (const EraseStep& e : steps) out.emplace_back(e.address, e.size, e.chip);
  return out;
}

enum class Old { Blank, Random };
// Same copies the flash's own bytes at the range, so nothing needs programming; Blank is all 0xFF,
// which an erase alone produces.
enum class New { Random, Same, Blank };

// Two sums hold in each case: pages = pages_of_range + pages_written_back, and pages_of_range +
// pages_equal + pages_blank = the number of pages the range touches. For 17 bytes at 0x12345 the
// range touches one page, its 4 KiB sector has 16, so 16 = 1 + 15.
struct WriteCase {
  const char* name;
  Old old_content;
  uint32_t at;
  uint32_t length;
  New data;
  // When false the plan must hold no erase, even if the old content then keeps the data from being
  // reached.
  bool may_erase;
  Erases erases;
  std::size_t pages;  // programmed, the pages around the range among them
  std::size_t pages_of_range;
  // Pages of the range that already hold their data and are skipped.
  uint32_t pages_equal;
  // Pages of the range that are to be all 0xFF and are left as the erase made them.
  uint32_t pages_blank;
  // Pages outside the range that an erase wiped and that must be programmed with their old
  // content.
  uint32_t pages_written_back;
};

TEST(FlashPlan, AWriteReachesItsContentWithTheErasesThatPay) {
  const FlashGeometry g = test_chip();
  // The range across two blocks shows the cost of straddling: 0x1FF80 to 0x20080 touches one page
  // on each side of 0x20000, so two sectors are erased and 32 - 2 = 30 pages are written back.
  const WriteCase cases[] = {
      {"a block into blank flash",
       Old::Blank,
       0x10000,
       0x10000,
       New::Random,
       true,
       {},
       256,
       256,
       0,
       0,
       0},
      {"a block that holds the data already",
       Old::Random,
       0x10000,
       0x10000,
       New::Same,
       true,
       {},
       0,
       0,
       256,
       0,
       0},
      {"17 bytes inside a full block",
       Old::Random,
       0x12345,
       17,
       New::Random,
       true,
       {{0x12000, 4096, false}},
       16,
       1,
       0,
       0,
       15},
      {"a whole block over another",
       Old::Random,
       0x20000,
       0x10000,
       New::Random,
       true,
       {{0x20000, 65536, false}},
       256,
       256,
       0,
       0,
       0},
      {"a sector made blank",
       Old::Random,
       0x13000,
       0x1000,
       New::Blank,
       true,
       {{0x13000, 4096, false}},
       0,
       0,
       0,
       16,
       0},
      {"one page",
       Old::Random,
       0x20100,
       256,
       New::Random,
       true,
       {{0x20000, 4096, false}},
       16,
       1,
       0,
       0,
       15},
      {"the last page of the chip",
       Old::Random,
       kChip - 256,
       256,
       New::Random,
       true,
       {{kChip - 4096, 4096, false}},
       16,
       1,
       0,
       0,
       15},
      {"the whole chip",
       Old::Random,
       0,
       kChip,
       New::Random,
       true,
       {{0, kChip, true}},
       1024,
       1024,
       0,
       0,
       0},
      {"a range across two blocks",
       Old::Random,
       0x1FF80,
       0x100,
       New::Random,
       true,
       {{0x1F000, 4096, false}, {0x20000, 4096, false}},
       32,
       2,
       0,
       0,
       30},
      {"17 bytes without erasing", Old::Random, 0x12345, 17, New::Random, false, {}, 1, 1, 0, 0, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes flash = c.old_content == Old::Blank ? Bytes(kChip, 0xFF) : random_bytes(kChip, 1);
    // As the tool does: whole units of the largest erase around the range.
    const uint32_t unit = g.largest_erase().size;
    // Rounds the start down and the end up. For 17 bytes at 0x12345 the window is 0x10000 to
    // 0x20000; for 0x100 bytes at 0x1FF80 it is 0x10000 to 0x30000, two blocks.
    const uint32_t base = c.at / unit * unit;
    const uint32_t last = (c.at + c.length + unit - 1) / unit * unit;
    const Bytes before(flash.begin() + base, flash.begin() + last);
    Bytes after = before;
    // Seed 2 differs from the flash's seed 1, so random data does not match what it replaces.
    const Bytes data = c.data == New::Random ? random_bytes(c.length, 2)
                       : c.data == New::Blank
                           ? Bytes(c.length, 0xFF)
                           : Bytes(flash.begin() + c.at, flash.begin() + c.at + c.length);
    // Only the range changes in the copy; the bytes around it keep their old values, which is how
    // the final comparison notices a neighbour lost to an erase.
    std::copy(data.begin(), data.end(), after.begin() + (c.at - base));

    // The last argument is the exclusive end of the range, added in 64 bits so that a range ending
    // at 4 GiB would not wrap to 0.
    const WritePlan plan =
        plan_write(g, base, before, after, c.may_erase, c.at, uint64_t{c.at} + c.length);
    EXPECT_EQ(erases_of(plan.erases), c.erases);
    EXPECT_EQ(plan.pages.size(), c.pages);
    EXPECT_EQ(plan.pages_of_range(), c.pages_of_range);
    EXPECT_EQ(plan.pages_equal, c.pages_equal);
    EXPECT_EQ(plan.pages_blank, c.pages_blank);
    EXPECT_EQ(plan.pages_written_back, c.pages_written_back);
    EXPECT_TRUE(std::is_sorted(plan.pages.begin(), plan.pages.end()));
    // Without erases, random data over random content asks for bits to go from 0 to 1, which
    // programs cannot do, so the result is compared only where erasing is allowed.
    if (c.may_erase) {
      EXPECT_EQ(apply(plan, base, before, after, g.page), after);
    }
  }
}

struct EraseCase {
  const char* name;
  uint32_t at;
  uint32_t length;
  Erases erases;
};

// plan_erase gets just the geometry and the range, no content, so there are no pages to write
// back: a range inside a sector costs the whole sector. 100 bytes at 0x12345 give the sector at
// 0x12000.
TEST(FlashPlan, AnEraseTakesTheLargestUnitsThatFitItsRange) {
  const FlashGeometry g = test_chip();
  // The range ends at 0x3F000: three blocks fit, then the half block at 0x30000, and the remaining
  // 0x7000 bytes take seven sectors.
  Erases to_the_end = {
      {0, 65536, false}, {0x10000, 65536, false}, {0x20000, 65536, false}, {0x30000, 32768, false}};
  for (uint32_t s = 0x38000; s < 0x3F000; s += 4096) to_the_end.emplace_back(s, 4096, false);
  // A half block must start on a multiple of 0x8000. The one at 0x18000 begins before the range
  // and the next, 0x20000, is its end, so only sectors are left.
  Erases seven;
  for (uint32_t s = 0x19000; s < 0x20000; s += 4096) seven.emplace_back(s, 4096, false);
  const EraseCase cases[] = {
      {"one sector", 0x1000, 0x1000, {{0x1000, 4096, false}}},
      {"100 bytes inside a sector", 0x12345, 100, {{0x12000, 4096, false}}},
      {"one block", 0x10000, 0x10000, {{0x10000, 65536, false}}},
      {"half a block", 0x8000, 0x8000, {{0x8000, 32768, false}}},
      {"a sector, a block, a sector",
       0xF000,
       0x12000,
       {{0xF000, 4096, false}, {0x10000, 65536, false}, {0x20000, 4096, false}}},
      {"sectors up to a block's end, none of them aligned for more", 0x19000, 0x7000, seven},
      {"the last sector of the chip", kChip - 4096, 4096, {{kChip - 4096, 4096, false}}},
      {"all but the last sector", 0, kChip - 4096, to_the_end},
      {"the whole chip", 0, kChip, {{0, kChip, true}}},
      {"the whole chip, unaligned at its end", 0, kChip - 1, {{0, kChip, true}}},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(erases_of(plan_erase(g, c.at, c.length)), c.erases);
  }
}

// An SFDP area: the header, one parameter header per table, the tables from 0x40 on.
struct Table {
  // Split over two bytes of the parameter header: for 0xFF00, 0x00 goes to byte 0 and 0xFF to byte
  // 7.
  uint16_t id;
  std::vector<uint32_t> words;
};
// Each table gets a slot of 0x40 bytes, so it may have at most 16 words, and the headers from
// offset 8 reach 0x40 with seven tables. At least one table is needed, as the header stores the
// count less one.
Bytes sfdp_area(const std::vector<Table>& tables, const char* signature = "SFDP") {
  Bytes area(0x40 + 0x40 * tables.size(), 0xFF);
  std::copy_n(signature, 4, area.begin());
  area[4] = 6;  // revision 1.6
  area[5] = 1;
  area[6] = static_cast<uint8_t>(tables.size() - 1);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    uint8_t* p = &area[8 + 8 * t];
    const uint32_t at = 0x40 + 0x40 * static_cast<uint32_t>(t);
    p[0] = static_cast<uint8_t>(tables[t].id & 0xFF);
    p[1] = 6;
    p[2] = 1;
    // The length is in 32-bit words, not bytes; the three bytes after it are the table's address,
    // low byte first.
    p[3] = static_cast<uint8_t>(tables[t].words.size());
    p[4] = at & 0xFF;
    p[5] = (at >> 8) & 0xFF;
    p[6] = (at >> 16) & 0xFF;
    p[7] = static_cast<uint8_t>(tables[t].id >> 8);
    // Words are stored low byte first: 0x000020E5 becomes E5 20 00 00.
    for (std::size_t w = 0; w < tables[t].words.size(); ++w)
      for (int b = 0; b < 4; ++b) area[at + 4 * w + b] = (tables[t].words[w] >> (8 * b)) & 0xFF;
  }
  return area;
}

// A time field of the table: a count of units, less one, and the unit's number.
uint32_t time_field(uint32_t units, uint32_t unit) {
  // The count takes the low five bits, so units must be 1 to 32. time_field(3, 1) is 2 | 1 << 5 =
  // 0x22; as an erase time, unit 1 is 16 ms, giving 48 ms.
  return (units - 1) | unit << 5;
}

// A basic table of `words` words: by default 4 KiB and 32 KiB erases in the first two slots and
// 64 KiB in the third, of 48 ms, 112 ms and 144 ms; 256-byte pages of 704 us; 40 s for the chip;
// worst case 6 times the typical.
struct Basic {
  // The chip's size in bits, less one: 0x07FFFFFF + 1 = 2^27 bits = 16 MiB. With the top bit set
  // the rest is an exponent instead, so 0x80000021 is 2^33 bits = 1 GiB.
  uint32_t density = 0x07FFFFFF;  // 128 Mbit
  // Each slot is a size exponent with its opcode above it: 0x0C and 0x20 are 2^12 = 4 KiB, 0x0F
  // and 0x52 are 2^15 = 32 KiB. A zero exponent, as in the fourth slot, means no erase type.
  uint32_t slots_1_2 = 0x520F200C;
  uint32_t slots_3_4 = 0x0000D810;
  // The low four bits give the worst-case factor as 2 x (2 + 1) = 6. The seven-bit times of slots
  // 1, 2 and 3 follow at bits 4, 11 and 18, in units of 16 ms: 3, 7 and 9 of them.
  uint32_t times = 2 | time_field(3, 1) << 4 | time_field(7, 1) << 11 | time_field(9, 1) << 18;
};
// Fields are filled in only if the table is long enough to hold them, so a shorter count imitates
// a chip with an older or cut-down table. words must be at least 1.
std::vector<uint32_t> basic_table(std::size_t words, const Basic& b = {}) {
  std::vector<uint32_t> w(words, 0);
  w[0] = 0x000020E5;  // 4 KiB erase with 0x20
  if (words > 1) w[1] = b.density;
  if (words > 8) {
    w[7] = b.slots_1_2;
    w[8] = b.slots_3_4;
  }
  if (words > 10) {
    w[9] = b.times;
    // 8 is the page size's exponent, 2^8 = 256. The page time is 11 x 64 = 704 us and the chip
    // erase 10 x 4 s = 40 s.
    w[10] = 8 << 4 | time_field(11, 1) << 8 | time_field(10, 2) << 24;
  }
  return w;
}

// The defaults let a rejected case stop after found, since its other values are not compared.
struct SfdpCase {
  const char* name;
  Bytes area;
  bool found;
  uint64_t size = 0;
  std::vector<std::tuple<uint32_t, uint8_t, microseconds>> erases = {};
  microseconds page_program{0};
  microseconds chip_erase{0};
  uint32_t max_factor = 0;
};

TEST(FlashGeometry, TheSfdpTableGivesSizeErasesAndTimes) {
  using std::chrono::seconds;
  const std::vector<std::tuple<uint32_t, uint8_t, microseconds>> three = {
      {4096, 0x20, milliseconds(48)},
      {32768, 0x52, milliseconds(112)},
      {65536, 0xD8, milliseconds(144)}};
  // Where the table has no times, those of a data sheet stand in, with a factor of 10, and the
  // chip erase is counted in blocks: 16 MiB / 64 KiB = 256, times 150 ms. In the case listed
  // largest first, the expected erases are in ascending size, so each time must move along with
  // its slot.
  const SfdpCase cases[] = {
      {"a table of 16 words", sfdp_area({{0xFF00, basic_table(16)}}), true, 16 << 20, three,
       microseconds(704), seconds(40), 6},
      {"the basic table after another one",
       sfdp_area({{0xFF81, {1, 2, 3}}, {0xFF00, basic_table(16)}}), true, 16 << 20, three,
       microseconds(704), seconds(40), 6},
      {"the size as a power of two",
       sfdp_area({{0xFF00, basic_table(16, {.density = 0x80000021})}}), true, 1ull << 30, three,
       microseconds(704), seconds(40), 6},
      {"erase types listed largest first: each keeps its own time",
       sfdp_area({{0xFF00, basic_table(16, {.slots_1_2 = 0x200CD810,
                                            .slots_3_4 = 0,
                                            .times = 2 | time_field(9, 1) << 4 |
                                                     time_field(3, 1) << 11})}}),
       true,
       16 << 20,
       {{4096, 0x20, milliseconds(48)}, {65536, 0xD8, milliseconds(144)}},
       microseconds(704),
       seconds(40),
       6},
      {"9 words: the erases, a data sheet's times",
       sfdp_area({{0xFF00, basic_table(9)}}),
       true,
       16 << 20,
       {{4096, 0x20, milliseconds(45)},
        {32768, 0x52, milliseconds(120)},
        {65536, 0xD8, milliseconds(150)}},
       microseconds(700),
       milliseconds(256 * 150),
       10},
      {"2 words: only word 0's 4 KiB erase",
       sfdp_area({{0xFF00, basic_table(2)}}),
       true,
       16 << 20,
       {{4096, 0x20, milliseconds(45)}},
       microseconds(700),
       milliseconds(256 * 150),
       10},
      {"no signature", sfdp_area({{0xFF00, basic_table(16)}}, "SFDQ"), false},
      {"no basic table", sfdp_area({{0xFF81, basic_table(16)}}), false},
      {"a table of one word", sfdp_area({{0xFF00, basic_table(1)}}), false},
      {"a size below 1 KiB", sfdp_area({{0xFF00, basic_table(2, {.density = 0x00000FFF})}}), false},
      {"no erase at all", sfdp_area({{0xFF00, {0x000020E4, 0x07FFFFFF}}}), false},
      {"an erased chip's area", Bytes(256, 0xFF), false},
  };
  for (const SfdpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads past the end of the area give 0xFF, like erased cells, so the parser may ask for more
    // than a case supplies.
    const auto read = [&](uint32_t at, uint32_t n) {
      Bytes out(n, 0xFF);
      for (uint32_t i = 0; i < n && at + i < c.area.size(); ++i) out[i] = c.area[at + i];
      return out;
    };
    // A new geometry for each case keeps one table's values from passing for the next one's.
    FlashGeometry g;
    ASSERT_EQ(parse_sfdp(read, g), c.found);
    if (!c.found) continue;
    EXPECT_EQ(g.size, c.size);
    EXPECT_STREQ(g.source, "SFDP");
    std::vector<std::tuple<uint32_t, uint8_t, microseconds>> erases;
    for (const EraseType& e : g.erases) erases.emplace_back(e.size, e.opcode, e.typical);
    EXPECT_EQ(erases, c.erases);
    EXPECT_EQ(g.page, 256u);
    EXPECT_EQ(g.page_program, c.page_program);
    EXPECT_EQ(g.chip_erase, c.chip_erase);
    EXPECT_EQ(g.max_factor, c.max_factor);
  }
}

// Without an SFDP table the capacity byte of the JEDEC ID gives the size: log2 of the bytes, or
// 64 MiB and up from 0x20.
TEST(FlashGeometry, TheJedecIdGivesTheSizeOfAChipWithoutSfdp) {
  // Up to 0x19 the byte is an exponent, 2^25 = 32 MiB; 0x20 is not 2^32 but 64 MiB, doubling with
  // each step after it.
  const std::pair<uint8_t, uint64_t> sizes[] = {
      {0x0A, 1024},     {0x14, 1 << 20},   {0x18, 16 << 20}, {0x19, 32 << 20},
      {0x20, 64 << 20}, {0x21, 128 << 20}, {0x22, 256 << 20}};
  for (const auto& [capacity, size] : sizes) {
    SCOPED_TRACE(capacity);
    const FlashGeometry g = geometry_from_jedec_id({0xEF, 0x40, capacity});
    EXPECT_EQ(g.size, size);
    EXPECT_STREQ(g.source, "JEDEC ID");
    EXPECT_EQ(g.smallest_erase().size, 4096u);
    EXPECT_EQ(g.largest_erase().size, 65536u);
    // One 150 ms block erase per 64 KiB: for 16 MiB, 256 x 150 ms = 38.4 s.
    EXPECT_EQ(g.chip_erase, milliseconds(150) * static_cast<int64_t>(size / 65536));
  }
  // 0x09 and 0x23 lie just outside the accepted values. An unknown capacity has to throw, as no
  // size could be given for the chip.
  for (const uint8_t capacity : std::vector<uint8_t>{0x00, 0x09, 0x23, 0xFF}) {
    SCOPED_TRACE(capacity);
    EXPECT_THROW(geometry_from_jedec_id({0xEF, 0x40, capacity}), Failure);
  }
}

TEST(Hex, BytesAreReadInEveryWrittenForm) {
  // A 0x may open any group and can cover several bytes, as in 0X9f00. Empty text is no error here
  // and gives no bytes.
  const std::pair<const char*, Bytes> cases[] = {
      {"9F", {0x9F}},
      {"02 00 10 00", {0x02, 0x00, 0x10, 0x00}},
      {"de:ad:be:ef", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"DE-AD,be\tef", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"0x9F 0x00", {0x9F, 0x00}},
      {"0X9f00", {0x9F, 0x00}},
      {"  9F  ", {0x9F}},
      {"", {}},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_hex(text, "--data"), bytes) << text;
}

TEST(Hex, MalformedBytesSayWhatIsWrong) {
  // Pairs are counted within a group, so in "9F 0" the lone 0 is wrong. A second 0x with no
  // separator before it is reported as the bad character x.
  const std::pair<const char*, const char*> cases[] = {
      {"9", "--data: '9' is not hex (digits must come in pairs)"},
      {"9F 0", "--data: '9F 0' is not hex (digits must come in pairs)"},
      {"9G", "--data: '9G' is not hex (bad character 'G')"},
      {"z9", "--data: 'z9' is not hex (bad character 'z')"},
      {"0x9F0x00", "--data: '0x9F0x00' is not hex (bad character 'x')"},
      {"0x", "--data: '0x' is not hex (a 0x with no digits after it)"},
      {"9F 0x", "--data: '9F 0x' is not hex (a 0x with no digits after it)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_hex(text, "--data");
      // Without this, malformed text that parsed without an exception would pass unnoticed.
      ADD_FAILURE() << text << " was taken";
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(Hex, NumbersAreDecimalOrHexUpToTheirLimit) {
  struct Case {
    const char* text;
    uint64_t max;
    uint64_t value;  // when taken
    // Null when the text must be accepted; otherwise the exact error, and value is not what the
    // case is about.
    const char* message;
  };
  // 18446744073709551616 is 2^64, one more than the type holds: it must be reported as too large
  // and not wrap to 0. Unlike parse_hex, parse_number takes neither empty text nor a space at the
  // end.
  const Case cases[] = {
      {"0", 255, 0, nullptr},
      {"255", 255, 255, nullptr},
      {"0xFF", 255, 255, nullptr},
      {"0X1f", 255, 31, nullptr},
      {"0x00000010", 255, 16, nullptr},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX, nullptr},
      {"256", 255, 0, "LEN: 256 is beyond the largest value, 255"},
      {"0x100", 255, 0, "LEN: 0x100 is beyond the largest value, 255"},
      {"18446744073709551616", UINT64_MAX, 0,
       "LEN: 18446744073709551616 is beyond the largest value, 18446744073709551615"},
      {"", 255, 0, "LEN: '' is not a number"},
      {"0x", 255, 0, "LEN: '0x' is not a number"},
      {"-1", 255, 0, "LEN: '-1' is not a number"},
      {"1e3", UINT64_MAX, 0, "LEN: '1e3' is not a number"},
      {"12 ", 255, 0, "LEN: '12 ' is not a number"},
      {"0xFG", 255, 0, "LEN: '0xFG' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      EXPECT_EQ(parse_number(c.text, c.max, "LEN"), c.value);
      // Reached only when nothing was thrown, so it catches text that should have been refused;
      // the check in the handler catches the opposite, a good number refused, and shows the error
      // it got.
      EXPECT_EQ(c.message, nullptr) << "taken";
    } catch (const UsageError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zorbelt::cli
