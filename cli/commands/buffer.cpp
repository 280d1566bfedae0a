// zorbelt buffer: blocks of the adapter's on-board buffer.
#include <fmt/format.h>

#include <algorithm>

#include "../data_output.h"
#include "../errors.h"
#include "../files.h"
#include "../hex.h"
#include "commands.h"

namespace zorbelt::cli {
namespace {

// Registers a command group whose read and write callbacks move one block between the adapter's
// buffer and a file or hex text. Parsing fills the option strings, and the callbacks read them
// afterwards. Each callback checks its numbers and the block's range before it opens the adapter,
// so a refused command never reaches the device. Results go both to the text output and to the
// JSON document.
constexpr uint32_t kBufferBytes = 64 * 1024;

// The adapter wraps a block that runs past the end to address 0: refuse it rather than
// overwrite (or read back) the start of the buffer.
void check_in_buffer(uint16_t address, std::size_t length) {
  // The sum is made in std::size_t, so it does not wrap at 16 bits: 0xFFFF + 1 gives 65536 and
  // passes, 0xFFFF + 2 gives 65537 and throws.
  if (address + length > kBufferBytes)
    throw UsageError(fmt::format(
        "0x{:04X} + {} bytes runs past the end of the 64 KiB buffer (0xFFFF is its last byte)",
        address, length));
}

}  // namespace

void add_buffer(CLI::App& app, Context& context) {
  // Static because the callbacks run after this function has returned and capture only the
  // context; as thread_local, the strings must be parsed and used on the thread that built the
  // command.
  static thread_local std::string address, length, output, hex, file;
  address = length = output = hex = file =
      "";  // afresh for each build: the console builds commands per request
  CLI::App* buffer = app.add_subcommand("buffer", "Read and write the on-board buffer");
  buffer->require_subcommand(1);

  CLI::App* read = buffer->add_subcommand("read", "Read LEN bytes at ADDR");
  read->add_option("ADDR", address, "Buffer address, 0 to 0xFFFF")->required();
  read->add_option("LEN", length, "Bytes, 1 to 65535")->required();
  read->add_option("-o,--output", output,
                   "Write the bytes to this file (-: stdout) instead of showing them");
  read->callback([&context] {
    const auto at = static_cast<uint16_t>(parse_number(address, 0xFFFF, "ADDR"));
    const auto n = static_cast<uint16_t>(parse_number(length, 0xFFFF, "LEN"));
    if (n == 0) throw UsageError("LEN: a read of 0 bytes moves nothing");
    check_in_buffer(at, n);
    // Set up before the adapter is opened, so an exception from the output ends the command with
    // no request sent.
    const std::optional<DataOutput> out =
        output.empty() ? std::nullopt : std::optional<DataOutput>(std::in_place, context, output);
    Adapter adapter = context.open_adapter();
    const std::vector<uint8_t> data = adapter.buffer_read(at, n, context.options.timeout_ms);
    if (out) {
      out->write(data);
      context.say("read {} bytes into {}\n", data.size(), out->name());
      context.doc()["file"] = output;
    } else {
      context.say("{}\n", to_hex(data));
      context.doc()["data"] = to_hex(data);
    }
    context.doc()["address"] = at;
    context.doc()["bytes"] = data.size();
  });

  CLI::App* write = buffer->add_subcommand("write", "Write bytes at ADDR");
  write->add_option("ADDR", address, "Buffer address, 0 to 0xFFFF")->required();
  CLI::Option* hex_opt = write->add_option("HEX", hex, "The bytes, hex");
  CLI::Option* file_opt = write->add_option("--file", file, "The bytes of this file");
  hex_opt->excludes(file_opt);
  write->callback([&context] {
    const auto at = static_cast<uint16_t>(parse_number(address, 0xFFFF, "ADDR"));
    // excludes() only bars giving both sources; giving neither has to be caught here.
    if (hex.empty() && file.empty()) throw UsageError("give the bytes as HEX or with --file");
    // The room left from this address, capped at what one write can move: 65535 at address 0, 16
    // at 0xFFF0.
    const std::size_t fits = std::min<std::size_t>(0xFFFF, kBufferBytes - at);
    const std::vector<uint8_t> data =
        file.empty()
            ? parse_hex(hex, "HEX")
            : read_bytes_to_write(
                  file, fits, fmt::format(", and {} is all a write at 0x{:04X} takes", fits, at));
    // Hex input is not bounded by `fits`. At address 0, 65536 bytes would pass check_in_buffer, so
    // this test is what refuses them.
    if (data.size() > 0xFFFF)
      throw UsageError(fmt::format("{} bytes; a buffer write moves at most 65535", data.size()));
    check_in_buffer(at, data.size());
    Adapter adapter = context.open_adapter();
    adapter.buffer_write(at, data, context.options.timeout_ms);
    context.say("wrote {} bytes at 0x{:04X}\n", data.size(), at);
    context.doc()["address"] = at;
    context.doc()["bytes"] = data.size();
  });
}

}  // namespace zorbelt::cli
