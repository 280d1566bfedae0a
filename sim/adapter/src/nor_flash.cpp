// A 25-series SPI NOR flash of 16 MiB: JEDEC ID, status with WIP and WEL, read and fast read,
// page program and erases that need WEL and keep the chip busy for a while afterwards.
//
// The array is stored inverted (flash_inv = data ^ 0xFF) so that zero-filled memory is erased, and
// a bit per sector says whether it may hold data: a sector that was never programmed since its
// last erase is neither read nor written, so a shared mapping of the state stays sparse.
// Like the real part, program and erase run when chip select rises, and only if the command was
// framed right (whole address, nothing extra for erase); while busy only the status is answered.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim::detail {

namespace {

constexpr uint32_t kAddrMask = kFlashSize - 1;
constexpr uint8_t kNop = 0x00;  // stands for a command the chip ignores

enum : uint8_t {
  kReadId = 0x9F,
  kReadStatus = 0x05,
  kWriteEnable = 0x06,
  kWriteDisable = 0x04,
  kRead = 0x03,
  kFastRead = 0x0B,
  kPageProgram = 0x02,
  kSectorErase = 0x20,
  kBlockErase = 0xD8,
  kChipErase = 0xC7,
  kChipErase2 = 0x60,
  kReadSfdp = 0x5A,
};

void settle(AdapterState& s, uint64_t now_ns) {
  if (s.flash.busy && now_ns >= s.flash.busy_until_ns) {
    s.flash.busy = 0;
    s.flash.wel = 0;  // cleared when the program or erase is done
  }
}

uint8_t status_byte(const AdapterState& s) {
  return uint8_t((s.flash.busy ? kFlashStatusWip : 0) | (s.flash.wel ? kFlashStatusWel : 0));
}

void start_busy(AdapterState& s, uint32_t us, uint64_t now_ns) {
  s.flash.busy = 1;
  s.flash.busy_until_ns = now_ns + uint64_t(us) * 1000u;
}

bool dirty(const AdapterState& s, uint32_t addr) {
  const uint32_t sector = addr / kFlashSectorSize;
  return (s.flash_dirty[sector / 8] >> (sector % 8)) & 1u;
}

void mark_dirty(AdapterState& s, uint32_t addr) {
  const uint32_t sector = addr / kFlashSectorSize;
  s.flash_dirty[sector / 8] = uint8_t(s.flash_dirty[sector / 8] | (1u << (sector % 8)));
}

uint8_t array_byte(const AdapterState& s, uint32_t addr) {
  return dirty(s, addr) ? uint8_t(~s.flash_inv[addr]) : 0xFF;
}

// Erases whole sectors in [base, base + n); clean sectors are not touched at all.
void erase(AdapterState& s, uint32_t base, uint32_t n) {
  for (uint32_t a = base; a < base + n; a += kFlashSectorSize) {
    if (!dirty(s, a)) continue;
    std::memset(s.flash_inv + a, 0, kFlashSectorSize);
    const uint32_t sector = a / kFlashSectorSize;
    s.flash_dirty[sector / 8] = uint8_t(s.flash_dirty[sector / 8] & ~(1u << (sector % 8)));
  }
}

// Copies n bytes of the array from addr on (no wrap), sector by sector.
void copy_out(const AdapterState& s, uint32_t addr, uint8_t* out, uint32_t n) {
  while (n > 0) {
    const uint32_t run = min_u32(n, kFlashSectorSize - addr % kFlashSectorSize);
    if (dirty(s, addr)) {
      const uint8_t* src = s.flash_inv + addr;
      for (uint32_t i = 0; i < run; ++i) out[i] = uint8_t(~src[i]);
    } else {
      std::memset(out, 0xFF, run);
    }
    addr += run;
    out += run;
    n -= run;
  }
}

uint32_t data_offset(uint8_t opcode) {
  return opcode == kFastRead || opcode == kReadSfdp ? 5 : 4;
}

}  // namespace

void flash_select(AdapterState& s, uint64_t now_ns) {
  settle(s, now_ns);
  s.flash.shifted = 0;
  s.flash.opcode = kNop;
}

uint8_t flash_exchange(AdapterState& s, uint8_t mosi) {
  FlashState& f = s.flash;
  const uint32_t idx = f.shifted++;
  if (idx == 0) {
    f.opcode = (f.busy && mosi != kReadStatus) || (f.sfdp_off && mosi == kReadSfdp) ? kNop : mosi;
    f.addr = 0;
    if (f.opcode == kPageProgram) {
      std::memset(f.page_latch, 0xFF, sizeof f.page_latch);
      f.loaded = 0;
    }
    return 0xFF;
  }
  switch (f.opcode) {
    case kReadId:
      return idx <= 3 ? kFlashJedecId[idx - 1] : 0x00;
    case kReadStatus:
      return status_byte(s);
    case kRead:
    case kFastRead:
    case kReadSfdp:
    case kPageProgram:
    case kSectorErase:
    case kBlockErase:
      if (idx <= 3) {
        f.addr = ((f.addr << 8) | mosi) & kAddrMask;
        return 0xFF;
      }
      if (f.opcode == kReadSfdp) {
        if (idx < data_offset(f.opcode)) return 0xFF;  // the dummy byte
        return sfdp_byte(f.timing, f.addr++);
      }
      if (f.opcode == kRead || f.opcode == kFastRead) {
        if (idx < data_offset(f.opcode)) return 0xFF;  // the dummy byte
        const uint8_t out = array_byte(s, f.addr);
        f.addr = (f.addr + 1) & kAddrMask;
        return out;
      }
      if (f.opcode == kPageProgram) {
        // Wraps within the page; a later byte for the same place replaces the earlier one.
        f.page_latch[f.addr & (kFlashPageSize - 1)] = mosi;
        f.loaded = 1;
        f.addr = (f.addr & ~(kFlashPageSize - 1)) | ((f.addr + 1) & (kFlashPageSize - 1));
      }
      return 0xFF;
    default:
      return 0xFF;
  }
}

void flash_clock_in(AdapterState& s, uint8_t* miso, uint32_t n) {
  FlashState& f = s.flash;
  const bool streaming =
      (f.opcode == kRead || f.opcode == kFastRead) && f.shifted >= data_offset(f.opcode);
  if (!streaming) {
    for (uint32_t i = 0; i < n; ++i) miso[i] = flash_exchange(s, 0xFF);
    return;
  }
  // Reading runs through the array, wrapping at its end; done in runs for the large transfers.
  uint32_t done = 0;
  while (done < n) {
    const uint32_t run = min_u32(n - done, kFlashSize - f.addr);
    copy_out(s, f.addr, miso + done, run);
    done += run;
    f.addr = (f.addr + run) & kAddrMask;
  }
  f.shifted += n;
}

void flash_deselect(AdapterState& s, uint64_t now_ns) {
  FlashState& f = s.flash;
  const uint32_t n = f.shifted;
  const uint8_t op = f.opcode;
  f.shifted = 0;
  f.opcode = kNop;
  if (n == 0) return;
  switch (op) {
    case kWriteEnable:
      if (n == 1) f.wel = 1;
      break;
    case kWriteDisable:
      if (n == 1) f.wel = 0;
      break;
    case kPageProgram:
      if (f.wel && n >= 5 && f.loaded) {
        // Programming only clears bits: data = data AND latch, i.e. inverted |= ~latch.
        const uint32_t base = f.addr & ~(kFlashPageSize - 1);
        mark_dirty(s, base);  // a clean sector's array bytes are zero (erased) already
        uint8_t* page = s.flash_inv + base;
        for (uint32_t i = 0; i < kFlashPageSize; ++i) page[i] |= uint8_t(~f.page_latch[i]);
        start_busy(s, f.timing.page_program_us, now_ns);
      }
      break;
    case kSectorErase:
    case kBlockErase:
      if (f.wel && n == 4) {
        const uint32_t size = op == kSectorErase ? 4096u : 65536u;
        erase(s, f.addr & ~(size - 1), size);
        start_busy(s, op == kSectorErase ? f.timing.sector_erase_us : f.timing.block_erase_us,
                   now_ns);
      }
      break;
    case kChipErase:
    case kChipErase2:
      if (f.wel && n == 1) {
        erase(s, 0, kFlashSize);
        start_busy(s, f.timing.chip_erase_us, now_ns);
      }
      break;
    default:
      break;
  }
}

void flash_abort(AdapterState& s) {
  s.flash.shifted = 0;
  s.flash.opcode = kNop;
  s.flash.loaded = 0;
}

}  // namespace zorbelt::sim::detail

namespace zorbelt::sim {

void flash_set_timing(AdapterState& s, const FlashTiming& t) {
  s.flash.timing = t;
}

void flash_set_sfdp(AdapterState& s, bool answers) {
  s.flash.sfdp_off = answers ? 0 : 1;
}

void flash_load(AdapterState& s, uint32_t addr, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = (addr + i) & (kFlashSize - 1);
    detail::mark_dirty(s, a);
    s.flash_inv[a] = uint8_t(~data[i]);
  }
}

void flash_peek(const AdapterState& s, uint32_t addr, uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = detail::array_byte(s, (addr + i) & (kFlashSize - 1));
}

uint8_t flash_status(AdapterState& s, uint64_t now_ns) {
  detail::settle(s, now_ns);
  return detail::status_byte(s);
}

}  // namespace zorbelt::sim
