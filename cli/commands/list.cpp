// zorbelt list: every slot of the device table in use.
#include <fmt/format.h>

#include "commands.h"

namespace zorbelt::cli {
namespace {

const char* state_name(SlotState state) {
  switch (state) {
    case SlotState::Closed:
      return "present";
    case SlotState::Open:
      return "open";
    default:
      return "absent";
  }
}

}  // namespace

void add_list(CLI::App& app, Context& context) {
  CLI::App* list = app.add_subcommand("list", "List the adapters present (index, state, serial)");
  list->callback([&context] {
    const std::vector<AdapterInfo> found = adapters();
    nlohmann::json rows = nlohmann::json::array();
    if (found.empty()) context.say("no adapter present\n");
    for (const AdapterInfo& a : found) {
      context.say("{}  {:<8} {}\n", a.index, state_name(a.state), a.serial);
      rows.push_back({{"index", a.index}, {"state", state_name(a.state)}, {"serial", a.serial}});
    }
    context.doc()["adapters"] = rows;
  });
}

}  // namespace zorbelt::cli
