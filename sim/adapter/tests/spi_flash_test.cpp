// The SPI bus and the 25-series flash behind it, driven through SPI packets.
#include <cstring>

#include "fixture.h"

namespace zorbelt::sim::test {
namespace {

using Flash = Model;

// The address goes out high byte first, so addr24(0x02, 0x0100F0) gives 02 01 00 F0. Address bits
// above the 24th are dropped by the casts.
Bytes addr24(uint8_t op, uint32_t a) {
  return {op, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
}

TEST_F(Flash, ZeroFilledStateIsErasedAndInitKeepsTheArray) {
  for (uint32_t a : {0u, 0x123456u, kFlashSize - 4}) {
    EXPECT_EQ(spi_read(addr24(0x03, a), 4), Bytes(4, 0xFF)) << a;
  }
  // Init must not touch the array: clearing it would defeat a sparse shared mapping.
  const uint8_t data[2] = {0x12, 0x34};
  flash_load(s, 0x400, data, 2);
  adapter_init(s, "X");
  EXPECT_EQ(spi_read(addr24(0x03, 0x400), 3), (Bytes{0x12, 0x34, 0xFF}));
  // A stored zero reads back as 0xFF, so zeros here mean still erased. One byte in every 4 KiB is
  // sampled, starting past the stretch that holds the two loaded bytes.
  for (uint32_t i = 4096; i < kFlashSize; i += 4096) ASSERT_EQ(s.flash_inv[i], 0u) << i;
}

TEST_F(Flash, JedecIdOverReadAndFullDuplexTransfer) {
  EXPECT_EQ(spi_read({0x9F}, 3), (Bytes{0xEF, 0x40, 0x18}));
  // Full duplex returns one byte for each byte sent, so the answer starts with the 0xFF that came
  // in while the opcode went out. spi_read above gives only what follows the command.
  EXPECT_EQ(spi_transfer({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x18}));
}

TEST_F(Flash, PageProgramWrapsWithinThePageAndOnlyClearsBits) {
  // Each byte has its own value, so a misplaced one shows. From 0x0100F0 the first 16 (0xA0 to
  // 0xAF) fill the page's end and byte 16 (0xB0) lands at 0x010000.
  Bytes data(32);
  for (int i = 0; i < 32; ++i) data[size_t(i)] = uint8_t(0xA0 + i);
  spi_cmd({0x06});
  spi_write(addr24(0x02, 0x0100F0), data);
  // The model's clock moves only when the test advances `now`, so the program is still running
  // here however slow the host is.
  EXPECT_EQ(status() & kFlashStatusWip, kFlashStatusWip);
  now += 1'000'000;
  EXPECT_EQ(status(), 0u) << "WIP and WEL clear once the program is done";
  // Bytes 16..31 wrapped to the start of the same page, not into the next one.
  EXPECT_EQ(spi_read(addr24(0x03, 0x0100F0), 16), Bytes(data.begin(), data.begin() + 16));
  Bytes fast = addr24(0x0B, 0x010000);
  fast.push_back(0x00);  // dummy byte
  EXPECT_EQ(spi_read(fast, 16), Bytes(data.begin() + 16, data.end()));
  EXPECT_EQ(spi_read(addr24(0x03, 0x010100), 2), (Bytes{0xFF, 0xFF}));

  spi_cmd({0x06});
  spi_write(addr24(0x02, 0x0100F0), {0x0F});  // 0xA0 AND 0x0F
  now += 1'000'000;
  // A plain overwrite would read back 0x0F. The old 0xA0 shares no set bit with it, so 0x00 proves
  // the two were combined.
  EXPECT_EQ(spi_read(addr24(0x03, 0x0100F0), 1), Bytes{0x00});
}

TEST_F(Flash, CommandsNeedingWelAreIgnoredWithout) {
  struct Case {
    const char* name;
    Bytes prefix;  // commands before the program
  } cases[] = {{"no WREN", {}}, {"WREN then WRDI", {0x06, 0x04}}};
  for (const Case& c : cases) {
    // Each prefix byte is a command of its own, not the start of a longer one.
    for (uint8_t b : c.prefix) spi_cmd({b});
    spi_write(addr24(0x02, 0x2000), {0x00});
    // No time has passed, so a clear WIP shows that the program never started, rather than that it
    // has finished.
    EXPECT_EQ(status(), 0u) << c.name;
    EXPECT_EQ(spi_read(addr24(0x03, 0x2000), 1), Bytes{0xFF}) << c.name;
  }
  // WEL is used up by one program: the next one without WREN is ignored.
  spi_cmd({0x06});
  EXPECT_EQ(status(), kFlashStatusWel);
  spi_write(addr24(0x02, 0x3000), {0x11});
  now += 1'000'000;
  // This goes to an erased neighbour, so 0xFF there can only mean it was ignored. At 0x3000 the
  // result would mix with the first program.
  spi_write(addr24(0x02, 0x3001), {0x22});
  now += 1'000'000;
  EXPECT_EQ(spi_read(addr24(0x03, 0x3000), 2), (Bytes{0x11, 0xFF}));
}

TEST_F(Flash, EraseSizesAndBusyTime) {
  struct Case {
    Bytes cmd;
    uint32_t first, last;  // erased range
    // An erase address may lie anywhere in its unit: 0x012345 rounds down to 0x012000 for 4 KiB
    // and to 0x010000 for 64 KiB.
    uint32_t busy_us;
  } cases[] = {
      {addr24(0x20, 0x012345), 0x012000, 0x012FFF, kDefaultFlashTiming.sector_erase_us},
      {addr24(0xD8, 0x012345), 0x010000, 0x01FFFF, kDefaultFlashTiming.block_erase_us},
      {{0xC7}, 0, kFlashSize - 1, kDefaultFlashTiming.chip_erase_us},
      {{0x60}, 0, kFlashSize - 1, kDefaultFlashTiming.chip_erase_us},
  };
  const uint8_t zero = 0;
  // The probes sit on both sides of each range's edges, so an erase one byte too long or too short
  // is caught.
  const uint32_t probes[] = {0x000000, 0x00FFFF, 0x010000, 0x011FFF, 0x012000,
                             0x012FFF, 0x013000, 0x01FFFF, 0x020000, kFlashSize - 1};
  for (const Case& c : cases) {
    // All probes are zeroed again for each case, since the erase before left some of them at 0xFF.
    for (uint32_t a : probes) flash_load(s, a, &zero, 1);
    spi_cmd({0x06});
    spi_cmd(c.cmd);
    EXPECT_EQ(status(), kFlashStatusWip | kFlashStatusWel);
    // While busy only the status is answered.
    EXPECT_EQ(spi_read({0x9F}, 3), Bytes(3, 0xFF));
    // Microseconds become nanoseconds in 64 bits, as 32 would overflow above about 4.29 s. The
    // clock stops 1 ns short of the end, then steps onto it: the erase is done at exactly its due
    // time.
    now += uint64_t(c.busy_us) * 1000 - 1;
    EXPECT_EQ(status() & kFlashStatusWip, kFlashStatusWip);
    now += 1;
    EXPECT_EQ(status(), 0u);
    for (uint32_t a : probes) {
      uint8_t v = 0;
      flash_peek(s, a, &v, 1);
      EXPECT_EQ(v, (a >= c.first && a <= c.last) ? 0xFF : 0x00) << std::hex << a;
    }
  }
}

TEST_F(Flash, EraseWithABadlyFramedCommandIsIgnored) {
  const uint8_t zero = 0;
  flash_load(s, 0x1000, &zero, 1);
  spi_cmd({0x06});
  spi_cmd({0x20, 0x00, 0x10});  // address cut short
  // A rejected erase leaves WEL set and WIP clear. The second attempt therefore fails for its
  // length alone, not for want of a WREN.
  EXPECT_EQ(status(), kFlashStatusWel);
  spi_cmd({0x20, 0x00, 0x10, 0x00, 0x00});  // one byte too many
  EXPECT_EQ(status(), kFlashStatusWel);
  EXPECT_EQ(spi_read(addr24(0x03, 0x1000), 1), Bytes{0x00});
}

TEST_F(Flash, LongReadStreamsAcrossReadsAndWrapsAtTheEnd) {
  const uint8_t tail[2] = {0x5A, 0xA5}, head[1] = {0x3C};
  flash_load(s, kFlashSize - 2, tail, 2);
  flash_load(s, 0, head, 1);
  const uint32_t n = 1u << 20;
  // The packet is built by hand so that its data phase can be collected in two reads.
  Packet p = packet(kClassSpi, kOpSpiRead);
  p[2] = 4;
  // The length is little-endian: 1 MiB is 0x100000, so these bytes are 00 00 10.
  p[4] = uint8_t(n), p[5] = uint8_t(n >> 8), p[6] = uint8_t(n >> 16);
  const Bytes cmd = addr24(0x03, kFlashSize - 2);
  std::copy(cmd.begin(), cmd.end(), p.begin() + 8);
  send(p);
  const Bytes first = read(3);
  EXPECT_EQ(first, (Bytes{0x5A, 0xA5, 0x3C}));
  // This asks for n although 3 bytes are already taken, so it comes back short with 1048573. It
  // resumes at address 1, which is erased.
  const Bytes rest = read(n);
  EXPECT_EQ(rest.size(), n - 3) << "the data phase ends at its announced length";
  EXPECT_EQ(rest.front(), 0xFF);
  EXPECT_FALSE(s.spi.selected);
}

TEST_F(Flash, OtherPeripheralsOnTheBus) {
  adapter_set_peripheral(s, Peripheral::Loopback);
  EXPECT_EQ(spi_transfer({1, 2, 3, 0xFE}), (Bytes{1, 2, 3, 0xFE}));
  EXPECT_EQ(spi_read({0x9F}, 2), (Bytes{0xFF, 0xFF}));
  adapter_set_peripheral(s, Peripheral::None);
  EXPECT_EQ(spi_transfer({1, 2}), (Bytes{0xFF, 0xFF}));
  adapter_set_peripheral(s, Peripheral::NorFlash);
  EXPECT_EQ(spi_read({0x9F}, 3), (Bytes{0xEF, 0x40, 0x18}));
}

TEST_F(Flash, CommandBytesAreClampedToWhatThePacketHolds) {
  // A count above 56 cannot be honoured: only offsets 8..63 carry command bytes.
  adapter_set_peripheral(s, Peripheral::Loopback);
  Packet p = packet(kClassSpi, kOpSpiWrite);
  // 64 - 8 leaves room for 56 command bytes. The packet is still accepted whole, and the transfer
  // ends with the chip deselected.
  p[2] = 200;
  EXPECT_EQ(send(p).count, 64u);
  EXPECT_FALSE(s.spi.selected);
  EXPECT_EQ(request_log_at(s, 0)->note, Note::Command);
}

// A host decodes the table the way the JEDEC layout says; the times it finds cover the model's.
TEST_F(Flash, SfdpGivesDensityEraseTypesAndTheModelsTimes) {
  const Bytes head = spi_read({0x5A, 0, 0, 0, 0xFF}, 16);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{'S', 'F', 'D', 'P'}));
  EXPECT_EQ(head[8], 0x00) << "the first parameter table is the basic one";
  EXPECT_EQ(head[11], 16u) << "words";
  const uint32_t at = uint32_t(head[12]) | uint32_t(head[13]) << 8 | uint32_t(head[14]) << 16;
  flash_set_timing(s, {700, 45'000, 150'000, 1'000'000});
  // The command carries 24 address bits and a dummy byte, but only the low byte of `at` is passed
  // on, so the table has to start below 0x100. 64 bytes are its 16 words.
  const Bytes table = spi_read({0x5A, 0, 0, uint8_t(at), 0xFF}, 64);
  auto word = [&](int n) {
    return uint32_t(table[size_t(4 * n)]) | uint32_t(table[size_t(4 * n + 1)]) << 8 |
           uint32_t(table[size_t(4 * n + 2)]) << 16 | uint32_t(table[size_t(4 * n + 3)]) << 24;
  };
  // The density word holds the number of the last bit, one less than the size in bits.
  EXPECT_EQ(word(1) + 1, kFlashSize * 8u);
  // Erase types: a size byte (log2) and an opcode each.
  EXPECT_EQ(Bytes(table.begin() + 28, table.begin() + 32), (Bytes{12, 0x20, 16, 0xD8}));
  // The low 5 bits hold a count less one and the bits above choose the unit: 45'000 us is field
  // 34, unit 1 (16'000) times 3, or 48'000.
  auto time = [](uint32_t field, const std::vector<uint32_t>& units) {
    return ((field & 31u) + 1) * units[field >> 5];
  };
  const std::vector<uint32_t> erase_units = {1'000, 16'000, 128'000, 1'000'000};
  struct Case {
    uint32_t decoded, model_us, unit_us;
  };
  // Each time is rounded up to the next step of the finest unit that reaches it in 32 steps:
  // 150'000 gives 160'000, 700 gives 704 and 1'000'000 gives 1'024'000. A host waiting that long
  // never gives up early.
  for (const Case c :
       {Case{time((word(9) >> 4) & 0x7F, erase_units), 45'000, 16'000},
        Case{time((word(9) >> 11) & 0x7F, erase_units), 150'000, 16'000},
        Case{time((word(10) >> 8) & 0x3F, {8, 64}), 700, 64},
        Case{time((word(10) >> 24) & 0x7F, {16'000, 256'000, 4'000'000}), 1'000'000, 256'000}}) {
    EXPECT_GE(c.decoded, c.model_us);
    EXPECT_LT(c.decoded, c.model_us + c.unit_us);
  }
  // The page size is a power of two: 8 stands for 2^8.
  EXPECT_EQ((word(10) >> 4) & 15u, 8u) << "256-byte pages";
  EXPECT_EQ(spi_read({0x5A, 0, 0, 0x70, 0xFF}, 2), (Bytes{0xFF, 0xFF})) << "beyond the table";

  flash_set_sfdp(s, false);
  EXPECT_EQ(spi_read({0x5A, 0, 0, 0, 0xFF}, 4), Bytes(4, 0xFF));
  adapter_init(s, "A1B2C3D4");
  flash_set_sfdp(s, true);
  spi_cmd({0x06});
  // The clock is not advanced after this, so the chip erase is still running at the read below.
  spi_cmd({0xC7});
  EXPECT_EQ(spi_read({0x5A, 0, 0, 0, 0xFF}, 4), Bytes(4, 0xFF)) << "busy: only status answers";
}

}  // namespace
}  // namespace zorbelt::sim::test
