// zorbelt ui: the web console. Serves on 127.0.0.1 until Ctrl-C, which ends its jobs (their
// adapters close as the commands unwind) and the server.
#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../commands/commands.h"
#include "../interrupt.h"
#include "server.h"

namespace zorbelt::cli {
namespace {

void open_browser(const std::string& address) {
  // The address holds digits, letters, ':', '/', '?' and '=' only: safe in a command line.
#ifdef _WIN32
  const std::string command = fmt::format("start \"\" \"{}\"", address);
#else
  const std::string command = fmt::format("xdg-open '{}' >/dev/null 2>&1 &", address);
#endif
  if (std::system(command.c_str()) != 0)
    fmt::print(stderr, "zorbelt: no browser could be started; open the address yourself\n");
}

}  // namespace

void add_ui(CLI::App& app, Context& context) {
  static int port = 0;
  static bool open = false;
  CLI::App* ui = app.add_subcommand(
      "ui", "Serve the web console on 127.0.0.1: the adapters live, and their work from a browser");
  ui->add_option("--port", port, "Serve on this port (default: a free one)")
      ->check(CLI::Range(1, 65535));
  ui->add_flag("--open", open, "Open the address in the default browser");
  ui->callback([&context] {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);  // a page that goes mid-reply is the server's to notice
#endif
    context.begin();
    ui::ConsoleServer server(context, port);
    server.start();
    const std::string address = server.address();
    fmt::print(stdout, "{}\n", address);
    std::fflush(stdout);
    fmt::print(stderr, "zorbelt: the console serves {}; Ctrl-C ends it\n", address);
    if (open) open_browser(address);
    while (interrupt_signal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fmt::print(stderr, "zorbelt: the console ends\n");
  });
}

}  // namespace zorbelt::cli
