// 25-series SPI NOR commands over the adapter's SPI read and write requests.
#include "spi_nor.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "errors.h"
#include "interrupt.h"

namespace zorbelt::cli {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kReadId = 0x9F;
constexpr uint8_t kReadSfdp = 0x5A;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint8_t kBusy = 0x01;  // status bit WIP

// Data sheets give up to 5 ms per page.
constexpr auto kPageLimit = 100ms;

std::array<uint8_t, 4> command_at(uint8_t opcode, uint32_t address) {
  return {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

}  // namespace

std::array<uint8_t, 3> SpiNor::jedec_id() {
  const uint8_t command[] = {kReadId};
  const std::vector<uint8_t> id = adapter_.spi_read(command, 3, timeout_ms_);
  return {id[0], id[1], id[2]};
}

std::vector<uint8_t> SpiNor::sfdp(uint32_t address, uint32_t n) {
  const uint8_t command[] = {kReadSfdp, static_cast<uint8_t>(address >> 16),
                             static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                             0x00};  // one dummy byte
  return adapter_.spi_read(command, n, timeout_ms_);
}

bool SpiNor::busy() {
  const uint8_t s = status();
  return s != 0xFF && (s & kBusy);  // 0xFF: nothing drives the line
}

uint8_t SpiNor::status() {
  const uint8_t command[] = {kReadStatus};
  return adapter_.spi_read(command, 1, timeout_ms_)[0];
}

void SpiNor::write_enable() {
  const uint8_t command[] = {kWriteEnable};
  adapter_.spi_write(command, {}, timeout_ms_);
}

void SpiNor::wait_ready(std::chrono::milliseconds limit, const ProgressFn& waiting) {
  const auto start = std::chrono::steady_clock::now();
  while (status() & kBusy) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > limit) throw Failure("the flash stayed busy beyond its data sheet's time");
    check_interrupt();
    if (waiting) waiting(0);
    // Short polls while a page programs; long work is polled about every sixteenth of its age.
    const auto pause = std::clamp<std::chrono::nanoseconds>(elapsed / 16, 100us, 20ms);
    std::this_thread::sleep_for(pause);
  }
}

void SpiNor::read(uint32_t address, std::span<uint8_t> out, const ProgressFn& progress) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(kFlashReadBlock, out.size() - done));
    const auto command = command_at(kRead, address + static_cast<uint32_t>(done));
    adapter_.spi_read_into(command, out.subspan(done, n), timeout_ms_);
    done += n;
    if (progress) progress(n);
  }
}

void SpiNor::program(uint32_t address, std::span<const uint8_t> data, const ProgressFn& progress) {
  std::size_t done = 0;
  while (done < data.size()) {
    const uint32_t at = address + static_cast<uint32_t>(done);
    // A page program wraps inside its page: never cross a page boundary in one request.
    const uint32_t room = kFlashPage - at % kFlashPage;
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(room, data.size() - done));
    adapter_.exclusive([&](Adapter&) {
      write_enable();
      adapter_.spi_write(command_at(kPageProgram, at), data.subspan(done, n), timeout_ms_);
      wait_ready(kPageLimit, {});
    });
    done += n;
    if (progress) progress(n);
  }
}

void SpiNor::erase(uint8_t opcode, uint32_t address, std::chrono::milliseconds limit,
                   const ProgressFn& waiting) {
  adapter_.exclusive([&](Adapter&) {
    write_enable();
    adapter_.spi_write(command_at(opcode, address), {}, timeout_ms_);
    wait_ready(limit, waiting);
  });
}

void SpiNor::erase_chip(std::chrono::milliseconds limit, const ProgressFn& waiting) {
  adapter_.exclusive([&](Adapter&) {
    write_enable();
    const uint8_t command[] = {kChipErase};
    adapter_.spi_write(command, {}, timeout_ms_);
    wait_ready(limit, waiting);
  });
}

}  // namespace zorbelt::cli
