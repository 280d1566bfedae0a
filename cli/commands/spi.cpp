// zorbelt spi: settings, and the three data transfers.
#include <fmt/format.h>

#include <optional>

#include "../data_output.h"
#include "../errors.h"
#include "../files.h"
#include "../hex.h"
#include "../output.h"
#include "../scratch_file.h"
#include "commands.h"

namespace zorbelt::cli {
namespace {

// A read longer than this is shown as hex only when asked to go to a file (-o) instead.
constexpr uint32_t kHexShown = 1 << 20;

// Holds the option texts of the spi commands, which CLI11 fills while parsing and the callbacks
// read afterwards. A callback turns its texts into bytes and numbers and checks their sizes before
// it opens the adapter, so bad input ends the command with nothing sent. After the transfer it
// reports through say and the JSON document. Long reads take a separate path, through a scratch
// file into an output, instead of being shown as hex.
struct SpiArgs {
  std::string config;
  std::string command;
  std::string length;
  std::string output;
  std::string data;
  std::string file;
  std::string exchange;
};

// Shared by read and write, and called before either opens the adapter, so a command that is too
// long is refused with nothing sent.
std::vector<uint8_t> command_bytes(const std::string& text) {
  std::vector<uint8_t> bytes = parse_hex(text, "--cmd");
  if (bytes.size() > kMaxCommandBytes)
    throw UsageError(fmt::format("--cmd: {} command bytes; a request holds at most {}",
                                 bytes.size(), kMaxCommandBytes));
  return bytes;
}

// The bytes as one line of hex, written a piece at a time: no text of the whole read is built.
void say_hex(Context& context, std::span<const uint8_t> data) {
  constexpr std::size_t kPiece = 4096;
  // The separator goes in front of each piece except the first. For 5000 bytes the pieces are 4096
  // and 904 bytes long, with one space between them; empty data prints just the newline.
  for (std::size_t at = 0; at < data.size(); at += kPiece)
    context.say("{}{}", at == 0 ? "" : " ",
                to_hex(data.subspan(at, std::min(kPiece, data.size() - at))));
  context.say("\n");
}

// Sends the command and reads `length` bytes into the output: through a scratch file, so that
// not even a 4 GiB read needs its length in memory (the C call takes one buffer for the whole
// data phase).
void read_to_output(Context& context, Adapter& adapter, std::span<const uint8_t> command,
                    uint32_t length, const DataOutput& output) {
  // The scratch file is sized to the whole read up front, and the output is written only after the
  // transfer has returned, so an exception from the read leaves the output unwritten by this
  // function.
  const ScratchFile room(context.state_directory(), length);
  adapter.spi_read_into(command, room.bytes(), context.options.timeout_ms);
  output.write(room.bytes());
  context.say("read {} bytes into {}\n", length, output.name());
}

}  // namespace

void add_spi(CLI::App& app, Context& context) {
  // Static because the callbacks run after add_spi has returned; thread-local, so they must run on
  // the thread that built the commands, or they would see another, empty set of texts.
  static thread_local SpiArgs args;
  args = {};  // afresh for each build: the console builds commands per request
  CLI::App* spi = app.add_subcommand("spi", "SPI settings and transfers");
  // Exactly one subcommand runs per parse, which is what lets read and write share args.command.
  spi->require_subcommand(1);

  CLI::App* config = spi->add_subcommand("config", "The 12-byte SPI settings record");
  config->require_subcommand(1);
  config->add_subcommand("get", "Show the settings in force")->callback([&context] {
    Adapter adapter = context.open_adapter();
    const SPIConfig c = adapter.spi_config();
    context.say("{}\n", to_hex(c.bytes));
    context.doc()["config"] = to_hex(c.bytes);
  });
  CLI::App* set = config->add_subcommand("set", "Send new settings (12 bytes of hex)");
  set->add_option("HEX", args.config, "The 12 bytes")->required();
  set->callback([&context] {
    const std::vector<uint8_t> bytes = parse_hex(args.config, "settings");
    // The copy below fills a fixed array of 12 bytes, so this check must come first: a longer
    // input would write past its end, a shorter one would leave zeros in the record.
    if (bytes.size() != sizeof(SPIConfig::bytes))
      throw UsageError(fmt::format("settings: {} bytes given; the record has 12", bytes.size()));
    SPIConfig c{};
    std::copy(bytes.begin(), bytes.end(), c.bytes);
    Adapter adapter = context.open_adapter();
    adapter.set_spi_config(c);
    context.say("sent {}\n", to_hex(c.bytes));
    context.doc()["config"] = to_hex(c.bytes);
  });

  CLI::App* read = spi->add_subcommand("read", "Send command bytes, then read data");
  read->add_option("--cmd", args.command, "Command bytes, hex (at most 56)")->required();
  read->add_option("--len", args.length, "Bytes to read")->required();
  read->add_option("-o,--output", args.output,
                   "Write the bytes to this file (-: stdout) instead of showing them as hex");
  read->callback([&context] {
    const std::vector<uint8_t> command = command_bytes(args.command);
    const auto length = static_cast<uint32_t>(parse_number(args.length, UINT32_MAX, "--len"));
    if (length == 0) throw UsageError("--len: a read of 0 bytes moves nothing");
    // Applies only without -o. A length of exactly 1048576 is still shown as hex; 1048577 needs an
    // output.
    if (args.output.empty() && length > kHexShown)
      throw UsageError(fmt::format(
          "--len: {} bytes are more than the {} shown as hex; write them to a file with -o FILE "
          "(-o - for stdout)",
          length, kHexShown));
    // Built before the adapter is opened, so an exception from its constructor comes before any
    // command byte goes out. The in_place form constructs the output inside the optional, with no
    // move or copy.
    const std::optional<DataOutput> out =
        args.output.empty() ? std::nullopt
                            : std::optional<DataOutput>(std::in_place, context, args.output);
    Adapter adapter = context.open_adapter();
    context.doc()["sent"] = to_hex(command);
    if (out) {
      // On this path the document gets the output's name and the byte count, not the data, which
      // may be gigabytes.
      read_to_output(context, adapter, command, length, *out);
      context.doc()["file"] = args.output;
      context.doc()["bytes"] = length;
      return;
    }
    // The limit checked above keeps this in-memory read to 1 MiB at most.
    const std::vector<uint8_t> data = adapter.spi_read(command, length, context.options.timeout_ms);
    say_hex(context, data);
    context.doc()["data"] = to_hex(data);
  });

  CLI::App* write = spi->add_subcommand("write", "Send command bytes, then data");
  write->add_option("--cmd", args.command, "Command bytes, hex (at most 56)")->required();
  CLI::Option* data_opt = write->add_option("--data", args.data, "Data bytes, hex");
  CLI::Option* file_opt = write->add_option("--file", args.file, "Data from this file");
  // Giving both options is a parse error. Giving neither is allowed: data then stays empty and
  // only the command bytes are sent.
  data_opt->excludes(file_opt);
  write->callback([&context] {
    const std::vector<uint8_t> command = command_bytes(args.command);
    std::vector<uint8_t> data;
    if (!args.file.empty())
      data = read_file(args.file, UINT32_MAX, "; an SPI write moves at most 4 GiB");
    else if (!args.data.empty())
      data = parse_hex(args.data, "--data");
    if (data.size() > UINT32_MAX) throw UsageError("--file: an SPI write moves at most 4 GiB");
    Adapter adapter = context.open_adapter();
    adapter.spi_write(command, data, context.options.timeout_ms);
    context.say("sent {} command bytes and {} data bytes\n", command.size(), data.size());
    context.doc()["command_bytes"] = command.size();
    context.doc()["data_bytes"] = data.size();
  });

  CLI::App* xfer = spi->add_subcommand("xfer", "Full-duplex exchange: send bytes, show the reply");
  xfer->add_option("HEX", args.exchange, "Bytes to send (at most 65535)")->required();
  xfer->callback([&context] {
    const std::vector<uint8_t> out = parse_hex(args.exchange, "exchange");
    if (out.empty()) throw UsageError("exchange: no bytes to send");
    // An exchange of 65535 bytes passes, one of 65536 is refused before the adapter is opened.
    if (out.size() > UINT16_MAX)
      throw UsageError(
          fmt::format("exchange: {} bytes; an exchange moves at most 65535", out.size()));
    Adapter adapter = context.open_adapter();
    // SPI clocks a byte in for each byte out, so a reply to a command starts only after the
    // command itself. To see three reply bytes after a one-byte command, send four bytes.
    const std::vector<uint8_t> in = adapter.spi_transfer(out, context.options.timeout_ms);
    context.say("{}\n", to_hex(in));
    context.doc()["sent"] = to_hex(out);
    context.doc()["received"] = to_hex(in);
  });
}

}  // namespace zorbelt::cli
