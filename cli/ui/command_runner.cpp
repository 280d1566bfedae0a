// Runs one of the tool's commands for the console, as the command line would.
#include "command_runner.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "../commands/commands.h"
#include "../errors.h"
#include "../outcome.h"

namespace zorbelt::cli::ui {

namespace {

// How long a request waits for an adapter another command has in hand.
constexpr auto kBusyWait = std::chrono::seconds(2);

}  // namespace

// Entries are made on first use and never removed, and each mutex sits behind its own pointer, so
// the reference stays valid after locks_mutex_ is released.
std::timed_mutex& CommandRunner::lock_of(const std::string& serial) {
  const std::lock_guard lock(locks_mutex_);
  std::unique_ptr<std::timed_mutex>& entry = locks_[serial];
  if (!entry) entry = std::make_unique<std::timed_mutex>();
  return *entry;
}

CommandRun CommandRunner::run(const std::string& serial, const std::vector<std::string>& words,
                              OutputSink* job) {
  std::timed_mutex& adapter = lock_of(serial);
  // Holds the adapter until run() returns, through parsing, the command itself and the gathering
  // of its document.
  std::unique_lock turn(adapter, std::defer_lock);
  if (job != nullptr)
    turn.lock();
  else if (!turn.try_lock_for(kBusyWait))
    return {kExitFailed,
            {{"error", fmt::format("adapter {} is busy with other work (a flash job?); wait "
                                   "for it or cancel it",
                                   serial)},
             {"status", kExitFailed},
             {"busy", true}}};
  Context context = host_.for_adapter(serial, job);
  context.options.json = true;

  // The parser is built anew for each run, so no option value is left over from an earlier
  // command.
  CLI::App app{"zorbelt", "zorbelt"};
  app.require_subcommand(1);
  add_list(app, context);
  add_adapter_data_commands(app, context);
  add_reset(app, context);
  add_flash(app, context);

  CommandRun result;
  // The vector overload of parse() takes words from the back: {"gpio", "read"} goes in as {"read",
  // "gpio"}.
  std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 takes them so
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.status = kExitBadInput;
    context.doc()["error"] = e.what();
  } catch (...) {
    const Outcome outcome = outcome_of_exception(context);
    result.status = outcome.status;
    // The details go in first, so that the message set next wins if they hold an "error" too.
    if (outcome.detail.is_object()) context.doc().update(outcome.detail);
    context.doc()["error"] = outcome.message;
  }
  // Only failures carry "status" in the document; on success what the command wrote stays as it
  // is.
  if (result.status != 0) context.doc()["status"] = result.status;
  result.doc = std::move(context.doc());
  return result;
}

}  // namespace zorbelt::cli::ui
