// zorbelt info: the adapter's serial number and state, and the four version texts.
#include <fmt/format.h>

#include "../hex.h"
#include "commands.h"

namespace zorbelt::cli {

// Registers the info command, whose callback opens one adapter, reads its serial number, index and
// versions, and reports them both as text lines and as fields of the JSON document.
void add_info(CLI::App& app, Context& context) {
  CLI::App* info = app.add_subcommand("info", "Show the adapter's serial number and versions");
  info->callback([&context] {
    Adapter adapter = context.open_adapter();
    const std::string serial = adapter.serial();
    struct Row {
      const char* key;
      const char* label;
      VersionType type;
    };
    // This table drives the loop below: key names the JSON field, label is the printed text, so a
    // further version needs only a row here.
    const Row rows[] = {{"library", "library", VersionType::Library},
                        {"driver", "driver", VersionType::Driver},
                        {"firmware2", "firmware (type 2)", VersionType::Firmware2},
                        {"firmware3", "firmware (type 3)", VersionType::Firmware3}};
    context.say("serial             {}\nindex              {}\nstate              open\n", serial,
                adapter.index());
    context.doc()["serial"] = serial;
    context.doc()["index"] = adapter.index();
    for (const Row& row : rows) {
      const std::vector<uint8_t> version = adapter.version(row.type);
      const std::string shown = text_or_hex(version);
      // The label is padded to 18 columns so that the values line up with the hand-spaced rows
      // printed above.
      context.say("{:<18} {}\n", row.label, shown);
      context.doc()[row.key] = shown;
    }
  });
}

}  // namespace zorbelt::cli
