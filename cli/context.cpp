// Choosing and opening the adapter, the library's log, the output document.
#include "context.h"

#include <fmt/format.h>

#include <algorithm>

#include "errors.h"
#include "library_loading.h"
#include "log_cause.h"

namespace zorbelt::cli {

void Context::begin() {
  if (begun_) return;
  begun_ = true;
  if (options.serial && options.index)
    throw UsageError("choose the adapter with -s or with -i, not both");
  if (options.serial && options.serial->empty())
    throw UsageError("-s: an empty serial number names no adapter");
  const std::filesystem::path root =
      options.log_dir.empty() ? default_log_root() : std::filesystem::path(options.log_dir);
  log_ = prepare_log_place(root, options.trace);
  if (!log_.problem.empty())
    fmt::print(stderr, "zorbelt: {}; the log goes elsewhere\n", log_.problem);
  load_library(log_.directory);
  set_trace(options.trace);
}

void Context::begin_within(const Context& host) {
  log_ = host.log_;
  begun_ = true;
}

Adapter Context::open_adapter() {
  begin();
  const std::vector<AdapterInfo> present = adapters();
  if (present.empty()) throw UsageError("no adapter is present");
  auto opened = [this](Adapter adapter) {
    const std::string serial = adapter.serial();
    if (!options.json) fmt::print(stderr, "using adapter {} (slot {})\n", serial, adapter.index());
    doc_["adapter"] = {{"serial", serial}, {"index", adapter.index()}};
    return adapter;
  };
  if (options.serial) {
    for (const AdapterInfo& a : present)
      if (a.serial == *options.serial) return opened(Adapter(*options.serial));
    throw UsageError(fmt::format("no adapter with serial number {} is present", *options.serial));
  }
  if (options.index) {
    for (const AdapterInfo& a : present)
      if (a.index == *options.index) return opened(Adapter(a.serial));
    throw UsageError(fmt::format("no adapter is present in slot {}", *options.index));
  }
  try {
    return opened(Adapter());
  } catch (const Error&) {
    // Zorbelt_OpenDevice writes no line of its own for slots it cannot open: say what the table
    // shows (a slot its opener left behind would have been reclaimed, not refused).
    const std::vector<AdapterInfo> now = adapters();
    if (!now.empty() && std::all_of(now.begin(), now.end(), [](const AdapterInfo& a) {
          return a.state == SlotState::Open;
        }))
      throw Failure(
          "Zorbelt_OpenDevice opened none: every adapter present is open (in this or "
          "another program)");
    throw;
  }
}

std::filesystem::path Context::state_directory() const {
  // The run's own directory is pruned with later runs: keep to the one that holds them.
  return log_.directory.parent_path();
}

void Context::finish() {
  if (options.json && !doc_.is_null()) fmt::print(stdout, "{}\n", doc_.dump(2));
  std::fflush(stdout);
}

namespace {

FailureReport failure_report_of_call(const Error& error, const Context& context) {
  FailureReport report;
  const std::string done =
      context.work_done().empty() ? "" : fmt::format("; {}", context.work_done());
  if (context.log_file().empty()) {
    report.line = fmt::format("{} failed{}; run it again without --no-trace to learn the cause",
                              error.export_name(), done);
    return report;
  }
  report.cause = cause_from_log(context.log_file(), error.export_name());
  const std::string log = context.log_file().string();
  report.line =
      report.cause.empty()
          ? fmt::format("{} failed{}; see {} for the cause", error.export_name(), done, log)
          : fmt::format("{} failed: {}{} (log: {})", error.export_name(), report.cause, done, log);
  return report;
}

}  // namespace

FailureReport failure_report(const Error& error, const Context& context) {
  FailureReport report = failure_report_of_call(error, context);
  if (!context.after_failure().empty()) report.line += "; " + context.after_failure();
  return report;
}

}  // namespace zorbelt::cli
