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

}  // namespace zorbelt::cli
