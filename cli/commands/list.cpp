// zorbelt list: every slot of the device table in use.
#include <fmt/format.h>

#include "../system_adapters.h"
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
  CLI::App* list =
      app.add_subcommand("list", "List the adapters present (index, state, serial, path)");
  list->callback([&context] {
    context.begin();
    const std::vector<AdapterInfo> found = adapters();
    const std::vector<SystemAdapter> system = system_adapters();
    auto path_of = [&](const std::string& serial) -> std::string {
      for (const SystemAdapter& s : system)
        if (s.serial == serial) return s.path;
      return "";  // unplugged, or gone from the system's list
    };
    nlohmann::json rows = nlohmann::json::array();
    if (found.empty()) context.say("no adapter present\n");
    for (const AdapterInfo& a : found) {
      const std::string path = path_of(a.serial);
      context.say("{}  {:<8} {:<10} {}\n", a.index, state_name(a.state), a.serial, path);
      rows.push_back({{"index", a.index},
                      {"state", state_name(a.state)},
                      {"serial", a.serial},
                      {"path", path}});
    }
    context.doc()["adapters"] = rows;
  });
}

}  // namespace zorbelt::cli
