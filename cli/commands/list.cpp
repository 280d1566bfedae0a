// zorbelt list: every slot of the device table in use, the adapters the table does not hold
// (beyond its ten slots, or left out by a library that could not record them), and the adapters
// in firmware-update mode.
#include <fmt/format.h>

#include <algorithm>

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
  CLI::App* list = app.add_subcommand(
      "list", "List the adapters present (index, state, serial, path), and those in DFU mode");
  list->callback([&context] {
    context.begin();
    const std::vector<AdapterInfo> found = adapters();
    const std::vector<SystemAdapter> system = system_adapters(true);
    auto in_table = [&](const SystemAdapter& s) {
      return std::any_of(found.begin(), found.end(),
                         [&](const AdapterInfo& a) { return a.serial == s.serial; });
    };
    auto path_of = [&](const std::string& serial) -> std::string {
      for (const SystemAdapter& s : system)
        if (!s.dfu && s.serial == serial) return s.path;
      return "";  // unplugged, or gone from the system's list
    };
    nlohmann::json rows = nlohmann::json::array();
    if (found.empty() && system.empty()) context.say("no adapter present\n");
    for (const AdapterInfo& a : found) {
      const std::string path = path_of(a.serial);
      context.say("{}  {:<8} {:<10} {}\n", a.index, state_name(a.state), a.serial, path);
      rows.push_back({{"index", a.index},
                      {"state", state_name(a.state)},
                      {"serial", a.serial},
                      {"path", path}});
    }
    // Not in the table: in firmware-update mode, or beyond its ten slots (no call reaches them).
    std::size_t beyond = 0;
    for (const SystemAdapter& s : system) {
      if (!s.dfu && in_table(s)) continue;
      const char* state = s.dfu ? "dfu" : "no-slot";
      beyond += s.dfu ? 0 : 1;
      context.say("-  {:<8} {:<10} {}\n", state, s.serial, s.path);
      rows.push_back(
          {{"index", nullptr}, {"state", state}, {"serial", s.serial}, {"path", s.path}});
    }
    // With a slot free, an adapter left out is not for want of room: the library could not
    // record it (a table it could not map, say), and its log says why.
    if (beyond != 0 && found.size() >= kSlotCount)
      context.say("{} adapter{} beyond the {} slots of the device table: unplug others to use {}\n",
                  beyond, beyond == 1 ? " is" : "s are", kSlotCount, beyond == 1 ? "it" : "them");
    else if (beyond != 0)
      context.say(
          "{} adapter{} not in the device table, which has free slots: the library could "
          "not record {}; its log says why: {}\n",
          beyond, beyond == 1 ? " is" : "s are", beyond == 1 ? "it" : "them",
          context.log_file().string());
    context.doc()["adapters"] = rows;
  });
}

}  // namespace zorbelt::cli
