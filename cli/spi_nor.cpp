// 25-series SPI NOR commands over the adapter's SPI read and write requests.
#include "spi_nor.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zorbelt::cli {
namespace {

constexpr uint8_t kReadId = 0x9F;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint8_t kBusy = 0x01;  // status bit WIP

// Data sheets give up to 5 ms per page, 400 ms per sector and minutes for a whole chip.
constexpr uint32_t kPageLimitMs = 100;
constexpr uint32_t kSectorLimitMs = 2000;
constexpr uint32_t kChipLimitMs = 400'000;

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

uint8_t SpiNor::status() {
  const uint8_t command[] = {kReadStatus};
  return adapter_.spi_read(command, 1, timeout_ms_)[0];
}

void SpiNor::write_enable() {
  const uint8_t command[] = {kWriteEnable};
  adapter_.spi_write(command, {}, timeout_ms_);
}

void SpiNor::wait_ready(uint32_t limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (status() & kBusy) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the flash stayed busy beyond its data sheet's time");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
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
      wait_ready(kPageLimitMs);
    });
    done += n;
    if (progress) progress(n);
  }
}

void SpiNor::erase_sectors(uint32_t address, uint32_t length, const ProgressFn& progress) {
  if (length == 0) return;
  const uint32_t first = address / kFlashSector * kFlashSector;
  const uint64_t end =
      (uint64_t{address} + length + kFlashSector - 1) / kFlashSector * kFlashSector;
  for (uint64_t at = first; at < end; at += kFlashSector) {
    adapter_.exclusive([&](Adapter&) {
      write_enable();
      adapter_.spi_write(command_at(kSectorErase, static_cast<uint32_t>(at)), {}, timeout_ms_);
      wait_ready(kSectorLimitMs);
    });
    if (progress) progress(kFlashSector);
  }
}

void SpiNor::erase_chip() {
  adapter_.exclusive([&](Adapter&) {
    write_enable();
    const uint8_t command[] = {kChipErase};
    adapter_.spi_write(command, {}, timeout_ms_);
    wait_ready(kChipLimitMs);
  });
}

}  // namespace zorbelt::cli
