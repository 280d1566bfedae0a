// zorbelt flash: a 25-series SPI NOR flash on the adapter's SPI bus.
#include <fmt/format.h>

#include <algorithm>

#include "../errors.h"
#include "../files.h"
#include "../hex.h"
#include "../progress.h"
#include "../spi_nor.h"
#include "commands.h"

namespace zorbelt::cli {
namespace {

struct FlashArgs {
  std::string address = "0";
  std::string length;
  std::string output;
  std::string file;
  bool chip = false;
  bool no_erase = false;
};

uint32_t flash_address(const std::string& text) {
  return static_cast<uint32_t>(parse_number(text, kFlashAddressLimit - 1, "ADDR"));
}

// The range must lie inside the 3-byte address space.
void check_range(uint32_t address, uint64_t length) {
  if (length == 0) throw UsageError("LEN: 0 bytes is no work");
  if (address + length > kFlashAddressLimit)
    throw UsageError(fmt::format(
        "0x{:06X} + {} bytes runs past the 16 MiB a 3-byte address reaches", address, length));
}

}  // namespace

void add_flash(CLI::App& app, Context& context) {
  static FlashArgs args;
  CLI::App* flash = app.add_subcommand("flash", "A 25-series SPI NOR flash on the SPI bus");
  flash->require_subcommand(1);

  flash->add_subcommand("id", "Read the JEDEC ID")->callback([&context] {
    Adapter adapter = context.open_adapter();
    const std::array<uint8_t, 3> id = SpiNor(adapter, context.options.timeout_ms).jedec_id();
    context.say("JEDEC ID {} (maker 0x{:02X}, type 0x{:02X}, capacity {} bytes)\n", to_hex(id),
                id[0], id[1], id[2] < 32 ? (1ull << id[2]) : 0);
    context.doc()["jedec_id"] = to_hex(id);
  });

  CLI::App* read = flash->add_subcommand("read", "Read LEN bytes at ADDR into a file");
  read->add_option("ADDR", args.address, "Flash address")->required();
  read->add_option("LEN", args.length, "Bytes")->required();
  read->add_option("-o,--output", args.output, "The file to write")->required();
  read->callback([&context] {
    const uint32_t at = flash_address(args.address);
    const uint64_t n = parse_number(args.length, kFlashAddressLimit, "LEN");
    check_range(at, n);
    check_writable(args.output);
    Adapter adapter = context.open_adapter();
    std::vector<uint8_t> data(static_cast<std::size_t>(n));  // at most 16 MiB
    Progress progress(context, "read", n);
    SpiNor(adapter, context.options.timeout_ms).read(at, data, [&](uint32_t b) {
      progress.advance(b);
    });
    write_file(args.output, data);
    progress.finish();
    context.doc()["file"] = args.output;
  });

  CLI::App* write = flash->add_subcommand("write", "Program a file at ADDR (erasing first)");
  write->add_option("ADDR", args.address, "Flash address")->required();
  write->add_option("--file", args.file, "The file to program")->required();
  write->add_flag("--no-erase", args.no_erase, "The range is erased already: program only");
  write->callback([&context] {
    const uint32_t at = flash_address(args.address);
    const std::vector<uint8_t> data = read_file(args.file);
    check_range(at, data.size());
    Adapter adapter = context.open_adapter();
    SpiNor nor(adapter, context.options.timeout_ms);
    if (!args.no_erase) {
      Progress erasing(context, "erased", 0);
      nor.erase_sectors(at, static_cast<uint32_t>(data.size()),
                        [&](uint32_t b) { erasing.advance(b); });
      erasing.finish();
    }
    Progress progress(context, "wrote", data.size());
    nor.program(at, data, [&](uint32_t b) { progress.advance(b); });
    progress.finish();
  });

  CLI::App* erase = flash->add_subcommand("erase", "Erase the sectors of a range, or the chip");
  erase->add_option("ADDR", args.address, "Flash address");
  erase->add_option("LEN", args.length, "Bytes (whole 4 KiB sectors are erased)");
  erase->add_flag("--chip", args.chip, "Erase the whole chip");
  erase->callback([&context] {
    if (args.chip) {
      if (!args.length.empty()) throw UsageError("--chip takes no ADDR or LEN");
      Adapter adapter = context.open_adapter();
      SpiNor nor(adapter, context.options.timeout_ms);
      const std::array<uint8_t, 3> id = nor.jedec_id();
      const uint64_t capacity = id[2] < 32 ? 1ull << id[2] : 0;
      Progress progress(context, "erased", capacity);
      nor.erase_chip();
      progress.advance(capacity);
      progress.finish();
      return;
    }
    if (args.length.empty()) throw UsageError("give ADDR and LEN, or --chip");
    const uint32_t at = flash_address(args.address);
    const uint64_t n = parse_number(args.length, kFlashAddressLimit, "LEN");
    check_range(at, n);
    Adapter adapter = context.open_adapter();
    Progress progress(context, "erased", n);
    SpiNor(adapter, context.options.timeout_ms)
        .erase_sectors(at, static_cast<uint32_t>(n), [&](uint32_t b) { progress.advance(b); });
    progress.finish();
  });

  CLI::App* verify = flash->add_subcommand("verify", "Compare the flash at ADDR with a file");
  verify->add_option("ADDR", args.address, "Flash address")->required();
  verify->add_option("--file", args.file, "The file to compare with")->required();
  verify->callback([&context] {
    const uint32_t at = flash_address(args.address);
    const std::vector<uint8_t> expected = read_file(args.file);
    check_range(at, expected.size());
    Adapter adapter = context.open_adapter();
    std::vector<uint8_t> actual(expected.size());
    Progress progress(context, "verified", expected.size());
    SpiNor(adapter, context.options.timeout_ms).read(at, actual, [&](uint32_t b) {
      progress.advance(b);
    });
    progress.finish();
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (mismatch.first != expected.end()) {
      const auto offset = static_cast<uint32_t>(mismatch.first - expected.begin());
      context.doc()["match"] = false;
      context.doc()["first_difference"] = at + offset;
      context.finish();
      throw Failure(fmt::format("differs at 0x{:06X}: flash 0x{:02X}, file 0x{:02X}", at + offset,
                                *mismatch.second, *mismatch.first));
    }
    context.say("flash matches {}\n", args.file);
    context.doc()["match"] = true;
  });
}

}  // namespace zorbelt::cli
