// zorbelt fifo: the driver's capture FIFO.
#include <fmt/format.h>

#include "../data_output.h"
#include "../errors.h"
#include "../files.h"
#include "../hex.h"
#include "commands.h"

namespace zorbelt::cli {

// Registers a command group that empties the capture FIFO, shows how many bytes wait in it, or
// takes bytes out. Each callback opens its own adapter and holds it until it returns. The read
// callback checks its limit and sets up its output before it opens the adapter, so neither can
// fail once bytes have been taken.
void add_fifo(CLI::App& app, Context& context) {
  static thread_local std::string max, output;
  // The default is text because it goes through the same parse_number call as a value the user
  // gives.
  max = "4096";  // afresh for each build: the console builds commands per request
  output = "";
  CLI::App* fifo = app.add_subcommand("fifo", "The capture FIFO");
  fifo->require_subcommand(1);

  fifo->add_subcommand("init", "Empty the FIFO")->callback([&context] {
    Adapter adapter = context.open_adapter();
    adapter.init_fifo();
    context.say("FIFO emptied\n");
    context.doc()["emptied"] = true;
  });
  fifo->add_subcommand("left", "Show the bytes waiting")->callback([&context] {
    Adapter adapter = context.open_adapter();
    const uint32_t left = adapter.fifo_left();
    context.say("{}\n", left);
    context.doc()["left"] = left;
  });
  CLI::App* read = fifo->add_subcommand("read", "Take captures out of the FIFO");
  read->add_option("--max", max, "At most this many bytes (default 4096)");
  read->add_option("-o,--output", output, "Write the bytes to this file (-: stdout)");
  read->callback([&context] {
    // The upper limit is 1 << 24, or 16777216 bytes, in one read.
    const auto limit = static_cast<uint32_t>(parse_number(max, 1u << 24, "--max"));
    if (limit == 0) throw UsageError("--max: a read of 0 bytes moves nothing");
    const std::optional<DataOutput> out =
        output.empty() ? std::nullopt : std::optional<DataOutput>(std::in_place, context, output);
    Adapter adapter = context.open_adapter();
    const std::vector<uint8_t> data = adapter.read_fifo(limit);
    if (out) {
      out->write(data);
      context.say("read {} bytes into {}\n", data.size(), out->name());
    } else {
      // The count comes from the data received, not from the limit, so a FIFO holding less than
      // --max is no error.
      context.say("{} bytes: {}\n", data.size(), to_hex(data));
      context.doc()["data"] = to_hex(data);
    }
    context.doc()["bytes"] = data.size();
  });
}

}  // namespace zorbelt::cli
