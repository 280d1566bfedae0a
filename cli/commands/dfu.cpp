// zorbelt dfu: switch the adapter's firmware into its update mode.
#include "commands.h"

namespace zorbelt::cli {

void add_dfu(CLI::App& app, Context& context) {
  app.add_subcommand("dfu", "Switch the adapter into firmware-update (DFU) mode")
      ->callback([&context] {
        Adapter adapter = context.open_adapter();
        const std::string serial = adapter.serial();
        adapter.enter_dfu();
        context.say("adapter {} switched to firmware-update mode; it leaves the bus\n", serial);
        context.doc()["serial"] = serial;
        context.doc()["dfu"] = true;
      });
}

}  // namespace zorbelt::cli
