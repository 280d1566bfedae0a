// The SPI bus: chip select and byte exchange, routed to the peripheral that is fitted. The choice
// is an enum, not a pointer, so the state stays valid in every process that maps it.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim::detail {

void bus_select(AdapterState& s, uint64_t now_ns) {
  if (s.spi.selected) bus_abort(s);
  s.spi.selected = 1;
  if (s.spi.peripheral == Peripheral::NorFlash) flash_select(s, now_ns);
}

void bus_exchange(AdapterState& s, const uint8_t* mosi, uint8_t* miso, uint32_t n) {
  switch (s.spi.peripheral) {
    case Peripheral::NorFlash:
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t in = flash_exchange(s, mosi[i]);
        if (miso != nullptr) miso[i] = in;
      }
      break;
    case Peripheral::Loopback:
      if (miso != nullptr && n > 0) std::memmove(miso, mosi, n);
      break;
    case Peripheral::None:
      if (miso != nullptr && n > 0) std::memset(miso, 0xFF, n);
      break;
  }
}

void bus_clock_in(AdapterState& s, uint8_t* miso, uint32_t n) {
  if (n == 0) return;
  if (s.spi.peripheral == Peripheral::NorFlash) {
    flash_clock_in(s, miso, n);
  } else {
    // Loopback echoes the idle-high MOSI; an empty bus floats high.
    std::memset(miso, 0xFF, n);
  }
}

void bus_deselect(AdapterState& s, uint64_t now_ns) {
  if (!s.spi.selected) return;
  s.spi.selected = 0;
  if (s.spi.peripheral == Peripheral::NorFlash) flash_deselect(s, now_ns);
}

void bus_abort(AdapterState& s) {
  if (!s.spi.selected) return;
  s.spi.selected = 0;
  if (s.spi.peripheral == Peripheral::NorFlash) flash_abort(s);
}

}  // namespace zorbelt::sim::detail

namespace zorbelt::sim {

void adapter_set_peripheral(AdapterState& s, Peripheral p) {
  detail::bus_abort(s);
  s.spi.peripheral = p;
}

Peripheral adapter_peripheral(const AdapterState& s) {
  return s.spi.peripheral;
}

}  // namespace zorbelt::sim
