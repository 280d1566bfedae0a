// Choosing and opening the adapter, the common options, the output document.
#include "context.h"

#include <fmt/format.h>

#include <filesystem>

#include "errors.h"

namespace zorbelt::cli {

void Context::begin() {
  if (begun_) return;
  begun_ = true;
  if (!options.serial.empty() && options.index)
    throw UsageError("choose the adapter with -s or with -i, not both");
  set_trace(options.trace);
}

Adapter Context::open_adapter() {
  begin();
  const std::vector<AdapterInfo> present = adapters();
  if (present.empty()) throw UsageError("no adapter is present");
  if (!options.serial.empty()) {
    for (const AdapterInfo& a : present) {
      if (a.serial != options.serial) continue;
      if (a.state == SlotState::Open)
        throw UsageError(fmt::format("adapter {} is already open", options.serial));
      return Adapter(options.serial);
    }
    throw UsageError(fmt::format("no adapter with serial number {} is present", options.serial));
  }
  if (options.index) {
    for (const AdapterInfo& a : present) {
      if (a.index != *options.index) continue;
      if (a.state == SlotState::Open)
        throw UsageError(fmt::format("the adapter in slot {} is already open", *options.index));
      // The serial finds the slot; GetSerialNo gives "----------" only for paths we never store.
      return Adapter(a.serial);
    }
    throw UsageError(fmt::format("no adapter is present in slot {}", *options.index));
  }
  for (const AdapterInfo& a : present)
    if (a.state == SlotState::Closed) return Adapter();
  throw UsageError("every adapter present is already open");
}

void Context::finish() {
  if (options.json && !doc_.is_null()) fmt::print(stdout, "{}\n", doc_.dump(2));
  std::fflush(stdout);
}

void apply_common_options(const CommonOptions& options) {
  set_trace(options.trace);
}

std::string failure_line(const Error& error, bool trace) {
  std::error_code ec;
  const std::filesystem::path log = std::filesystem::current_path(ec) / "Zorbelt.log";
  if (!trace)
    return fmt::format("{} failed; run again with --trace and see {}", error.export_name(),
                       log.string());
  return fmt::format("{} failed; see {} for the cause", error.export_name(), log.string());
}

}  // namespace zorbelt::cli
