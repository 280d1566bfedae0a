// Choosing and opening the adapter, the library's log, the output document.
#include "context.h"

#include <fmt/format.h>

#include "errors.h"
#include "json_text.h"
#include "library_loading.h"

namespace zorbelt::cli {

void Context::begin() {
  if (begun_) return;
  begun_ = true;
  if (options.serials.size() == 1) options.serial = options.serials.front();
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
  set_log_directory(log_.directory);  // where the wrapper reads what a short read brought
  set_trace(options.trace);
  // "Zorbelt-<pid>.log" when another live process writes the usual name there.
  if (!log_.file.empty()) log_.file = log_file();
}

Adapter Context::open_adapter() {
  begin();
  if (several_adapters())
    throw UsageError(
        "several adapters (-s more than once, or --all) are for flash read, write, erase and "
        "verify; this command works on one");
  const std::vector<AdapterInfo> present = adapters();
  if (present.empty()) throw UsageError("no adapter is present");
  auto opened = [this](Adapter adapter) {
    const std::string serial = adapter.serial();
    if (!options.json && sink_ == nullptr)
      fmt::print(stderr, "using adapter {} (slot {})\n", serial, adapter.index());
    doc_["adapter"] = {{"serial", serial}, {"index", adapter.index()}};
    return adapter;
  };
  if (options.serial) {
    try {
      return opened(Adapter(*options.serial));
    } catch (const NoSuchAdapterError& e) {
      throw UsageError(e.what());
    }
  }
  if (options.index) {
    for (const AdapterInfo& a : present)
      if (a.index == *options.index) return opened(Adapter(a.serial));
    throw UsageError(fmt::format("no adapter is present in slot {}", *options.index));
  }
  try {
    return opened(Adapter());
  } catch (const Error& e) {
    if (e.code() == 170)  // ERROR_BUSY: each one present is open (a slot left by an ended opener
                          // would have been reclaimed, not refused)
      throw Failure(
          "Zorbelt_OpenDevice opened none: every adapter present is open (in this or "
          "another program)");
    throw;
  }
}

Context Context::for_adapter(const std::string& serial, OutputSink* sink) const {
  Context worker;
  worker.options = options;
  worker.options.serials.clear();
  worker.options.all = false;
  worker.options.index.reset();
  if (serial.empty())
    worker.options.serial.reset();
  else
    worker.options.serial = serial;
  worker.log_ = log_;
  worker.begun_ = begun_;
  worker.sink_ = sink;
  return worker;
}

std::filesystem::path Context::state_directory() const {
  // The run's own directory is pruned with later runs: keep to the one that holds them.
  return log_.directory.parent_path();
}

void Context::finish() {
  if (options.json && !doc_.is_null()) put(stdout, json_text(doc_, 2) + "\n");
  flush_stdout();
}

namespace {

// A short read's cause with how many bytes arrived, as this run's log tells it; without a log
// only a traced run can tell.
std::string short_read_cause(const Error& error, const Context& context) {
  const auto* short_read = dynamic_cast<const ShortDataError*>(&error);
  if (short_read != nullptr && short_read->arrived())
    return fmt::format("{}: {} of {} bytes arrived", error.cause(), *short_read->arrived(),
                       short_read->asked());
  if (short_read != nullptr && !context.options.trace)
    return error.cause() + " (the log of a traced run says how many arrived)";
  return error.cause();
}

// The cause the call's last-error code names, in the tool's words: the reset it suggests is the
// tool's own. A time-out, a bad reply or a short transfer leaves the adapter out of step; the next
// run of the tool opens afresh and cannot know that the adapter may still hold this call's late
// reply, so this run says so.
std::string cause_in_tool_words(const Error& error, const Context& context) {
  constexpr char kNowOutOfStep[] = "; the adapter is out of step now: reset it (zorbelt reset)";
  switch (error.code()) {
    case ZORBELT_ERROR_OUT_OF_STEP:
      return "out of step: reset it (zorbelt reset)";
    case ZORBELT_ERROR_SHORT_DATA:
      return short_read_cause(error, context) + kNowOutOfStep;
    case ZORBELT_ERROR_BAD_REPLY:
    case 1460:  // ERROR_TIMEOUT
      return error.cause() + kNowOutOfStep;
    default:
      return error.cause();
  }
}

FailureReport failure_report_of_call(const Error& error, const Context& context) {
  FailureReport report;
  const std::string done =
      context.work_done().empty() ? "" : fmt::format("; {}", context.work_done());
  report.cause = cause_in_tool_words(error, context);
  if (const auto* short_read = dynamic_cast<const ShortDataError*>(&error))
    report.arrived = short_read->arrived();
  report.line = fmt::format("{} failed: {}{}", error.export_name(), report.cause, done);
  if (!context.log_file().empty())
    report.line += fmt::format(" (log: {})", context.log_file().string());
  return report;
}

}  // namespace

FailureReport failure_report(const Error& error, const Context& context) {
  FailureReport report = failure_report_of_call(error, context);
  if (!context.after_failure().empty()) report.line += "; " + context.after_failure();
  return report;
}

}  // namespace zorbelt::cli
