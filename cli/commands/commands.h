// Each command adds its subcommand (and its own subcommands) to the tool.
#pragma once

#include <CLI/CLI.hpp>

#include "../context.h"

namespace zorbelt::cli {

void add_list(CLI::App& app, Context& context);
void add_watch(CLI::App& app, Context& context);
void add_info(CLI::App& app, Context& context);
void add_spi(CLI::App& app, Context& context);
void add_gpio(CLI::App& app, Context& context);
void add_buffer(CLI::App& app, Context& context);
void add_trigger(CLI::App& app, Context& context);
void add_fifo(CLI::App& app, Context& context);
void add_dfu(CLI::App& app, Context& context);
void add_reset(CLI::App& app, Context& context);
void add_flash(CLI::App& app, Context& context);
void add_tour(CLI::App& app, Context& context);
// info, spi, gpio, buffer, trigger and fifo, in the order the help lists them.
inline void add_adapter_data_commands(CLI::App& app, Context& context) {
  add_info(app, context);
  add_spi(app, context);
  add_gpio(app, context);
  add_buffer(app, context);
  add_trigger(app, context);
  add_fifo(app, context);
}
void add_ui(CLI::App& app, Context& context);  // cli/ui/ui_command.cpp

}  // namespace zorbelt::cli
