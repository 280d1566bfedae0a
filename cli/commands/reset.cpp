// zorbelt reset: the adapter's driver resets it, the way back after a call left it out of step.
#include "commands.h"

namespace zorbelt::cli {

void add_reset(CLI::App& app, Context& context) {
  app.add_subcommand("reset", "Reset the adapter (after a failure that asks for it)")
      ->callback([&context] {
        Adapter adapter = context.open_adapter();
        const std::string serial = adapter.serial();
        adapter.reset();
        context.say("adapter {} reset\n", serial);
        context.doc()["reset"] = true;
      });
}

}  // namespace zorbelt::cli
