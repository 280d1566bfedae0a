// zorbelt: the command-line tool over the Zorbelt library.
//
// Exit status: 0 done; 1 a call on the adapter failed (the line names the export and points to
// the log) or the work came out wrong; 2 bad input, refused before any request.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <exception>

#include "commands/commands.h"
#include "context.h"
#include "errors.h"
#include "interrupt.h"

namespace {

using namespace zorbelt::cli;

void add_common_options(CLI::App& app, CommonOptions& options) {
  app.add_option("-s,--serial", options.serial, "Use the adapter with this serial number")
      ->group("Adapter selection");
  app.add_option("-i,--index", options.index, "Use the adapter in this slot (0 to 9)")
      ->check(CLI::Range(0, 9))
      ->group("Adapter selection");
  app.add_option("--timeout", options.timeout_ms, "Time-out of data phases, in ms (default 1000)")
      ->check(CLI::Range(1u, 0xFFFFFFFFu));
  app.add_flag("--json", options.json, "Print one JSON document (watch: one object a line)");
  app.add_flag("--trace,!--no-trace", options.trace,
               "Write the library's log, Zorbelt.log (default on)");
}

int run(int argc, char** argv) {
  Context context;
  CLI::App app{"zorbelt: drive the Zorbelt USB adapter (SPI, GPIO, trigger and FIFO, buffer)",
               "zorbelt"};
  app.fallthrough();  // common options may follow the command
  app.require_subcommand(1);
  add_common_options(app, context.options);
  add_list(app, context);
  add_watch(app, context);
  add_info(app, context);
  add_spi(app, context);
  add_gpio(app, context);
  add_buffer(app, context);
  add_trigger(app, context);
  add_fifo(app, context);
  add_dfu(app, context);
  add_flash(app, context);
  add_tour(app, context);

  try {
    catch_interrupts();
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "zorbelt: {} (see --help)\n", e.what());
    return kExitBadInput;
  } catch (const Interrupted& e) {
    std::fflush(stdout);
    fmt::print(stderr, "zorbelt: {}\n", e.what());
    return e.exit_status();
  } catch (const UsageError& e) {
    fmt::print(stderr, "zorbelt: {}\n", e.what());
    return kExitBadInput;
  } catch (const zorbelt::Error& e) {
    std::fflush(stdout);
    fmt::print(stderr, "zorbelt: {}\n", failure_line(e, context.options.trace));
    return kExitFailed;
  } catch (const std::invalid_argument& e) {
    fmt::print(stderr, "zorbelt: {}\n", e.what());
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    fmt::print(stderr, "zorbelt: {}\n", e.what());
    return kExitFailed;
  }
  context.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
