// The bounds the USB benchmarks print: the simulated adapter's model driven at its own clock (no
// waiting), each request issued the moment the one before it ended, so that a run of requests
// takes the least time the model allows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt::bench {

class ModelClock {
 public:
  static constexpr std::uint8_t kReadCommand[] = {0x03, 0x00, 0x00, 0x00};  // read at 0

  explicit ModelClock(const sim::FlashTiming& timing);

  void write(const std::uint8_t* data, std::uint32_t n);
  void read(std::uint8_t* buf, std::uint32_t n);
  // A command packet without data.
  void request(std::uint8_t cls, std::uint8_t op);
  // An SPI request packet with its command bytes and data length.
  void spi(std::uint8_t op, const std::uint8_t* command, std::uint8_t n, std::uint32_t length);
  // A flash command sent by an SPI write, with its data.
  void flash_command(std::initializer_list<std::uint8_t> bytes, const std::uint8_t* data = nullptr,
                     std::uint32_t n = 0);
  // Status reads until the flash is idle: the fewest that see the end of its work.
  void wait_ready();
  double seconds() const { return static_cast<double>(now_ - start_) * 1e-9; }

 private:
  std::unique_ptr<sim::AdapterState> s_;
  std::uint64_t start_;
  std::uint64_t now_;
};

// The least time one Zorbelt_GPIORead takes: its request, then its 64-byte reply.
double ModelGpioReadSeconds();

}  // namespace zorbelt::bench
