// zorbelt: the command-line tool over the Zorbelt library.
//
// Exit status: 0 done; 1 a call on the adapter failed (the line names the export, the cause the
// library's log gives and the log) or the work came out wrong; 2 bad input, refused before any
// request. Under --json an error is a JSON document on stdout too. A failed write of stdout is a
// failure (1); a closed pipe ends the run as SIGPIPE ends other tools (128 + 13), without a word.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <string_view>

#include "commands/commands.h"
#include "context.h"
#include "errors.h"
#include "interrupt.h"
#include "outcome.h"
#include "output.h"
#include "parse_errors.h"
#include "zorbelt.h"

namespace {

using namespace zorbelt::cli;

constexpr char kAdapterGroup[] = "Adapter selection";
constexpr char kCommonGroup[] = "Common options";

void add_common_options(CLI::App& app, CommonOptions& options) {
  app.add_option("-s,--serial", options.serials,
                 "Use the adapter with exactly this serial number (as `list` shows it); flash "
                 "read|write|erase|verify take it more than once")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(kAdapterGroup);
  app.add_flag("--all", options.all,
               "flash read|write|erase|verify: every adapter present and not open elsewhere")
      ->group(kAdapterGroup);
  app.add_option("-i,--index", options.index, "Use the adapter in this slot (0 to 9)")
      ->check(CLI::Range(0, 9))
      ->group(kAdapterGroup);
  app.add_option("--timeout", options.timeout_ms, "Time-out of data phases, in ms (default 1000)")
      ->check(CLI::Range(1u, 0xFFFFFFFFu))
      ->group(kCommonGroup);
  app.add_flag("--json", options.json, "Print one JSON document (watch: one object a line)")
      ->group(kCommonGroup);
  app.add_flag("--trace,!--no-trace", options.trace,
               "Keep the library's log of this run (default on; --no-trace writes none)")
      ->group(kCommonGroup);
  app.add_option("--log-dir", options.log_dir,
                 "Keep the logs of the last runs here (default: the user's state directory)")
      ->group(kCommonGroup);
}

// The common options, as a subcommand's --help lists them: they may follow any command.
std::string common_options_footer(const CLI::App& app) {
  std::string text = "\nCommon options (before or after the command):\n";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group() != kAdapterGroup && option->get_group() != kCommonGroup) continue;
    std::string names;
    for (const std::string& name : option->get_snames()) names += "-" + name + ",";
    for (const std::string& name : option->get_lnames()) names += "--" + name + ",";
    names.pop_back();
    if (option->get_expected_min() > 0) names += " VALUE";
    text += fmt::format("  {:<24} {}\n", names, option->get_description());
  }
  return text;
}

void add_footer_to_subcommands(CLI::App& app, const std::string& footer) {
  for (CLI::App* sub : app.get_subcommands({})) {
    sub->footer(footer);
    add_footer_to_subcommands(*sub, footer);
  }
}

bool wants_json(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--json") return true;
  return false;
}

// Walks the words of the command line down the tree of commands: the first word where a command
// is wanted and none has that name gives "'WORD' is not a command" (or "... a gpio command"),
// else "". An option's value is skipped, whichever level takes the option.
std::string unknown_command(CLI::App& app, int argc, char** argv) {
  CLI::App* at = &app;
  std::string path = "zorbelt";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("-")) {
      if (arg.find('=') != std::string::npos) continue;
      for (const CLI::App* level = at; level != nullptr; level = level->get_parent()) {
        const CLI::Option* option = level->get_option_no_throw(arg);
        if (option == nullptr) continue;
        if (option->get_expected_min() > 0) ++i;
        break;
      }
      continue;
    }
    if (at->get_subcommands({}).empty()) return "";  // a command's own arguments from here
    const std::vector<CLI::App*> named =
        at->get_subcommands([&](const CLI::App* c) { return c->check_name(arg); });
    if (named.empty())
      return at == &app ? fmt::format("'{}' is not a command (see --help)", arg)
                        : fmt::format("'{}' is not a {} command (see {} --help)", arg,
                                      at->get_name(), path);
    at = named.front();
    path += " " + at->get_name();
  }
  return "";
}

// The line on stderr; under --json also one document on stdout: what the command had gathered,
// with the error in it.
struct ErrorOut {
  bool json;
  Context& context;
  int operator()(int status, const std::string& message, const nlohmann::json& detail = {}) const {
    std::fflush(stdout);
    // A stdout that failed takes no document: its failure is the message.
    if (json && !stdout_has_failed()) {
      nlohmann::json& doc = context.doc();
      if (detail.is_object()) doc.update(detail);
      doc["error"] = message;
      doc["status"] = status;
      try {
        context.finish();
      } catch (const Failure& e) {
        fmt::print(stderr, "zorbelt: {}\n", e.what());
      } catch (const StdoutClosed&) {
      }
    }
    fmt::print(stderr, "zorbelt: {}\n", message);
    return status;
  }
};

int run(int argc, char** argv) {
  Context context;
  const ErrorOut error_out{wants_json(argc, argv), context};
  CLI::App app{"zorbelt: drive the Zorbelt USB adapter (SPI, GPIO, trigger and FIFO, buffer)",
               "zorbelt"};
  app.fallthrough();  // common options may follow the command
  app.require_subcommand(1);
  // The release, from the header the tool was built with; the library's own build text is
  // what `info` shows.
  static constexpr const char* kVersion = "zorbelt " ZORBELT_VERSION_STRING;
  app.set_version_flag("--version", kVersion);
  add_common_options(app, context.options);
  add_list(app, context);
  add_watch(app, context);
  add_adapter_data_commands(app, context);
  add_dfu(app, context);
  add_reset(app, context);
  add_flash(app, context);
  add_tour(app, context);
  add_ui(app, context);
  add_footer_to_subcommands(app, common_options_footer(app));

  try {
    catch_interrupts();
    take_closed_pipes_as_errors();
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion&) {
    // Through our checked stdout, not CLI11's stream, which would flush it and lose the cause of
    // a failure (a full disk seen as "Input/output error").
    try {
      put(stdout, std::string(kVersion) + "\n");
    } catch (const StdoutClosed&) {
      return kExitStdoutClosed;
    } catch (const Failure& e) {
      fmt::print(stderr, "zorbelt: {}\n", e.what());
      return kExitFailed;
    }
    return 0;
  } catch (const CLI::ParseError& e) {
    if (const std::string unknown = unknown_command(app, argc, argv); !unknown.empty())
      return error_out(kExitBadInput, unknown);
    return error_out(kExitBadInput, fmt::format("{} (see --help)", plain_parse_error(e.what())));
  } catch (const StdoutClosed&) {
    return kExitStdoutClosed;
  } catch (...) {
    const Outcome outcome = outcome_of_exception(context);
    return error_out(outcome.status, outcome.message, outcome.detail);
  }
  try {
    context.finish();
  } catch (const StdoutClosed&) {
    return kExitStdoutClosed;
  } catch (const Failure& e) {
    return error_out(kExitFailed, e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return close_stdout(run(argc, argv));
}
