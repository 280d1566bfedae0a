// zorbelt trigger: the 56-byte trigger settings and the trigger switch.
#include <fmt/format.h>

#include "../errors.h"
#include "../files.h"
#include "../hex.h"
#include "commands.h"

namespace zorbelt::cli {

// Registers the trigger commands: get and set move the whole settings record, on and off flip the
// switch. The set callback takes the record as hex or from a file, checks its size and only then
// opens the adapter. The two texts are static because the callbacks run after this function
// returns, and thread-local, so building and running must share a thread.
void add_trigger(CLI::App& app, Context& context) {
  static thread_local std::string hex, file;
  hex = file = "";  // afresh for each build: the console builds commands per request
  CLI::App* trigger = app.add_subcommand("trigger", "Trigger settings and switch");
  trigger->require_subcommand(1);

  trigger->add_subcommand("get", "Show the trigger settings")->callback([&context] {
    Adapter adapter = context.open_adapter();
    const TrigConfig c = adapter.trigger_config();
    context.say("{}\n", to_hex(c.bytes));
    context.doc()["config"] = to_hex(c.bytes);
  });
  CLI::App* set = trigger->add_subcommand("set", "Send trigger settings (56 bytes)");
  CLI::Option* hex_opt = set->add_option("HEX", hex, "The 56 bytes, hex");
  CLI::Option* file_opt = set->add_option("--file", file, "The 56 bytes of this file");
  hex_opt->excludes(file_opt);
  set->callback([&context] {
    // The exclusion above rules out both sources at once; this rules out neither.
    if (hex.empty() && file.empty()) throw UsageError("give the settings as HEX or with --file");
    const std::vector<uint8_t> bytes =
        file.empty() ? parse_hex(hex, "settings")
                     : read_file(file, sizeof(TrigConfig::bytes), "; the record has 56");
    // A 55-byte file is within the read limit but is refused here. The check also protects the
    // copy below, which fills a fixed array.
    if (bytes.size() != sizeof(TrigConfig::bytes))
      throw UsageError(fmt::format("settings: {} bytes given; the record has 56", bytes.size()));
    TrigConfig c{};
    std::copy(bytes.begin(), bytes.end(), c.bytes);
    Adapter adapter = context.open_adapter();
    adapter.set_trigger_config(c);
    context.say("sent {}\n", to_hex(c.bytes));
    context.doc()["config"] = to_hex(c.bytes);
  });
  for (const bool on : {true, false}) {
    trigger->add_subcommand(on ? "on" : "off", on ? "Switch the trigger on" : "Switch it off")
        ->callback([&context, on] {
          Adapter adapter = context.open_adapter();
          adapter.enable_trigger(on);
          context.say("trigger {}\n", on ? "on" : "off");
          context.doc()["trigger"] = on;
        });
  }
}

}  // namespace zorbelt::cli
