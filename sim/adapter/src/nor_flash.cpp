// A 25-series SPI NOR flash of 16 MiB: JEDEC ID, status with WIP and WEL, read and fast read,
// page program and erases that need WEL and keep the chip busy for a while afterwards.
//
// The array is stored inverted (flash_inv = data ^ 0xFF) so that zero-filled memory is erased.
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

// Erases [base, base + n); writes only where needed so untouched pages stay unmapped.
void erase(AdapterState& s, uint32_t base, uint32_t n) {
  uint8_t* p = s.flash_inv + base;
  for (uint32_t off = 0; off < n; off += 64) {
    uint64_t any = 0;
    for (uint32_t i = 0; i < 64; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + off + i, 8);
      any |= w;
    }
    if (any != 0) std::memset(p + off, 0, 64);
  }
}

uint32_t data_offset(uint8_t opcode) {
  return opcode == kFastRead ? 5 : 4;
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
    f.opcode = (f.busy && mosi != kReadStatus) ? kNop : mosi;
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
    case kPageProgram:
    case kSectorErase:
    case kBlockErase:
      if (idx <= 3) {
        f.addr = ((f.addr << 8) | mosi) & kAddrMask;
        return 0xFF;
      }
      if (f.opcode == kRead || f.opcode == kFastRead) {
        if (idx < data_offset(f.opcode)) return 0xFF;  // the dummy byte
        const uint8_t out = uint8_t(~s.flash_inv[f.addr]);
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
    const uint8_t* src = s.flash_inv + f.addr;
    for (uint32_t i = 0; i < run; ++i) miso[done + i] = uint8_t(~src[i]);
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
        uint8_t* page = s.flash_inv + (f.addr & ~(kFlashPageSize - 1));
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

void flash_load(AdapterState& s, uint32_t addr, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) s.flash_inv[(addr + i) & (kFlashSize - 1)] = uint8_t(~data[i]);
}

void flash_peek(const AdapterState& s, uint32_t addr, uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(~s.flash_inv[(addr + i) & (kFlashSize - 1)]);
}

uint8_t flash_status(AdapterState& s, uint64_t now_ns) {
  detail::settle(s, now_ns);
  return detail::status_byte(s);
}

}  // namespace zorbelt::sim
