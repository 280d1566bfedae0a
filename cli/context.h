// What every command shares: the common options, the adapter they choose, and the output (text,
// or one JSON document with --json).
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "zorbelt.hpp"

namespace zorbelt::cli {

struct CommonOptions {
  std::string serial;             // -s: open this adapter
  std::optional<unsigned> index;  // -i: open the adapter in this slot
  uint32_t timeout_ms = 1000;     // --timeout: data phases and SPI requests
  bool json = false;              // --json
  bool trace = true;              // --trace / --no-trace
};

class Context {
 public:
  CommonOptions options;

  // Before the first look at the device table: checks the selection options and sets the trace
  // switch. Runs once; open_adapter() calls it.
  void begin();

  // Checks that the chosen adapter is present and not open, then opens it. Throws UsageError
  // (nothing sent to any adapter) when there is no such adapter or it is already open.
  Adapter open_adapter();

  // Text output, suppressed under --json.
  template <typename... Args>
  void say(fmt::format_string<Args...> format, Args&&... args) {
    if (!options.json) fmt::print(stdout, format, std::forward<Args>(args)...);
  }
  // The JSON document printed at the end under --json.
  nlohmann::json& doc() { return doc_; }
  void finish();  // prints the document (under --json); flushes

 private:
  nlohmann::json doc_ = nlohmann::json::object();
  bool begun_ = false;
};

// The line that closes a failed adapter call: names the export and points to the log.
std::string failure_line(const Error& error, bool trace);

}  // namespace zorbelt::cli
