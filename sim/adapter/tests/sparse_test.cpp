// The state in a shared mapping, as transports hold it: a fresh adapter and its flash work keep
// the 16 MiB array unmapped except for the sectors that were programmed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "fixture.h"

namespace zorbelt::sim::test {
namespace {

uint32_t resident_flash_pages(const AdapterState* s) {
  const long page = sysconf(_SC_PAGESIZE);
  static unsigned char vec[kFlashSize / 4096 + 1];
  // The array starts mid-page; count whole pages inside it.
  const uintptr_t start =
      (reinterpret_cast<uintptr_t>(s->flash_inv) + uintptr_t(page) - 1) & ~uintptr_t(page - 1);
  const size_t len = (kFlashSize / size_t(page) - 1) * size_t(page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(start), len, vec), 0);
  uint32_t n = 0;
  for (size_t i = 0; i < len / size_t(page); ++i) n += vec[i] & 1u;
  return n;
}

TEST(SharedState, FlashStaysSparseInASharedMapping) {
  void* mem = mmap(nullptr, sizeof(AdapterState), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  AdapterState& s = *static_cast<AdapterState*>(mem);
  adapter_init(s, "SPARSE01");
  flash_set_timing(s, FlashTiming{0, 0, 0, 0});

  auto cmd = [&](std::initializer_list<uint8_t> bytes, uint32_t read_len, uint8_t* out) {
    Packet p = packet(kClassSpi, read_len ? kOpSpiRead : kOpSpiWrite);
    p[2] = uint8_t(bytes.size());
    std::memcpy(&p[4], &read_len, 4);  // little-endian host
    std::copy(bytes.begin(), bytes.end(), p.begin() + 8);
    ASSERT_EQ(adapter_write_now(s, p.data(), 64, 0, 1).error, 0u);
    if (read_len) {
      ASSERT_EQ(adapter_read_now(s, out, read_len, 0, 1).count, read_len);
    }
  };
  static uint8_t big[1u << 20];
  cmd({0x03, 0x40, 0x00, 0x00}, sizeof big, big);  // 1 MiB of erased flash
  EXPECT_EQ(big[0], 0xFF);
  EXPECT_EQ(big[sizeof big - 1], 0xFF);
  cmd({0x06}, 0, nullptr);
  cmd({0xC7}, 0, nullptr);  // chip erase of a clean chip
  cmd({0x06}, 0, nullptr);
  cmd({0x02, 0x00, 0x12, 0x00, 0x42}, 0, nullptr);
  uint8_t one = 0;
  cmd({0x03, 0x00, 0x12, 0x00}, 1, &one);
  EXPECT_EQ(one, 0x42);
  EXPECT_LE(resident_flash_pages(&s), 2u);
  cmd({0x06}, 0, nullptr);
  cmd({0x20, 0x00, 0x12, 0x00}, 0, nullptr);
  cmd({0x03, 0x00, 0x12, 0x00}, 1, &one);
  EXPECT_EQ(one, 0xFF);
  munmap(mem, sizeof(AdapterState));
}

}  // namespace
}  // namespace zorbelt::sim::test
