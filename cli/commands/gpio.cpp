// zorbelt gpio: the configuration word, the input byte and the two output bytes.
#include <fmt/format.h>

#include "../hex.h"
#include "commands.h"

namespace zorbelt::cli {

// Registers the gpio subcommands; the work happens later, in their callbacks. A callback that
// takes input parses it before opening the adapter, then makes one adapter call and reports the
// value twice, as text through say and as a field of the JSON document. The option texts are
// static because the callbacks run after this function has returned, and thread-local, so the
// thread that built the commands must also run them.
void add_gpio(CLI::App& app, Context& context) {
  static thread_local std::string word, first, second;
  word = first = second = "";  // afresh for each build: the console builds commands per request
  CLI::App* gpio = app.add_subcommand("gpio", "GPIO configuration, inputs and outputs");
  gpio->require_subcommand(1);

  CLI::App* config = gpio->add_subcommand("config", "The 32-bit configuration word");
  config->require_subcommand(1);
  config->add_subcommand("get", "Show the configuration word")->callback([&context] {
    Adapter adapter = context.open_adapter();
    const uint32_t c = adapter.gpio_config();
    context.say("0x{:08X}\n", c);
    context.doc()["config"] = c;
  });
  CLI::App* set = config->add_subcommand("set", "Send a configuration word");
  set->add_option("WORD", word, "The word, decimal or 0x-hex")->required();
  set->callback([&context] {
    // Parsed before the adapter is opened, so a text that parse_number rejects sends nothing; the
    // narrowing cast relies on the limit passed here.
    const auto c = static_cast<uint32_t>(parse_number(word, UINT32_MAX, "configuration word"));
    Adapter adapter = context.open_adapter();
    adapter.set_gpio_config(c);
    context.say("sent 0x{:08X}\n", c);
    context.doc()["config"] = c;
  });

  gpio->add_subcommand("read", "Read the input byte")->callback([&context] {
    Adapter adapter = context.open_adapter();
    const uint8_t value = adapter.gpio_read();
    context.say("0x{:02X}\n", value);
    context.doc()["inputs"] = value;
  });

  CLI::App* write = gpio->add_subcommand("write", "Set the two output bytes");
  write->add_option("A", first, "First output byte")->required();
  write->add_option("B", second, "Second output byte")->required();
  write->callback([&context] {
    const auto a = static_cast<uint8_t>(parse_number(first, 0xFF, "first output byte"));
    const auto b = static_cast<uint8_t>(parse_number(second, 0xFF, "second output byte"));
    Adapter adapter = context.open_adapter();
    adapter.gpio_write(a, b);
    context.say("sent 0x{:02X} 0x{:02X}\n", a, b);
    // The braces make a JSON array of two numbers: outputs 0x05 and 0xA5 are stored as [5,165].
    context.doc()["outputs"] = {a, b};
  });
}

}  // namespace zorbelt::cli
