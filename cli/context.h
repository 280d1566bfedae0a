// What every command shares: the common options, the adapter they choose, the library's log, and
// the output (text, or one JSON document with --json).
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log_runs.h"
#include "output_sink.h"
#include "output.h"
#include "zorbelt.hpp"

namespace zorbelt::cli {

struct CommonOptions {
  std::optional<std::string> serial;  // -s: open this adapter ("" is refused, not "any")
  std::vector<std::string> serials;   // every -s given, in order (more than one: several adapters)
  bool all = false;                   // --all: every adapter present and not open elsewhere
  std::optional<unsigned> index;      // -i: open the adapter in this slot
  uint32_t timeout_ms = 1000;         // --timeout: data phases and SPI requests
  bool json = false;                  // --json
  bool trace = true;                  // --trace / --no-trace
  std::string log_dir;                // --log-dir: keep the runs' logs here
};

class Context {
 public:
  CommonOptions options;

  // Before the first library call: checks the selection options, loads the library with its log
  // where the tool keeps it and sets the trace switch. Runs once; open_adapter() calls it.
  void begin();

  // Opens the chosen adapter and says which one on stderr (and in the JSON document). Throws
  // UsageError (nothing sent to any adapter) when no such adapter is present or several were
  // chosen; whether it can be opened is the library's to decide (a failed open throws
  // zorbelt::Error).
  Adapter open_adapter();

  // -s more than once, or --all: work for several adapters at once.
  bool several_adapters() const { return options.all || options.serials.size() > 1; }

  // The context of one worker of a run over several adapters, or of a command the web console
  // runs: these options with this adapter alone chosen (empty: none), the library and log already
  // set up, its own document and notes, and its words and progress sent to `sink` (which must
  // outlive it; null: printed as a command's). Call once begin() has run.
  Context for_adapter(const std::string& serial, OutputSink* sink) const;
  OutputSink* sink() const { return sink_; }

  // Text output, suppressed under --json: on stdout, or on stderr once the data goes to stdout;
  // a worker's goes to its sink.
  template <typename... Args>
  void say(fmt::format_string<Args...> format, Args&&... args) {
    if (options.json) return;
    if (sink_ != nullptr)
      sink_->text(fmt::format(format, std::forward<Args>(args)...));
    else
      put(words_, fmt::format(format, std::forward<Args>(args)...));
  }
  // The command's data goes to stdout: its words go to stderr from now on.
  void words_to_stderr() { words_ = stderr; }
  // The JSON document printed at the end under --json.
  nlohmann::json& doc() { return doc_; }
  void finish();  // prints the document (under --json); flushes

  // The log of this run; empty when none is written.
  const std::filesystem::path& log_file() const { return log_.file; }

  // How far the work had got when a failure ended it ("wrote 8192 of 65536 bytes"); the first
  // note stands, as the failure unwinds the work from the inside out.
  void note_work_done(std::string text) {
    if (work_done_.empty()) work_done_ = std::move(text);
  }
  const std::string& work_done() const { return work_done_; }

  // What the user must know besides the cause when a call failed (where a rescue file is); it
  // ends the error line.
  void note_after_failure(std::string text) { after_failure_ = std::move(text); }
  const std::string& after_failure() const { return after_failure_; }

  // The tool's per-user directory, where the runs' logs are (or their stand-in in the temporary
  // directory); empty when there is none. Valid once begin() has run.
  std::filesystem::path state_directory() const;

 private:
  nlohmann::json doc_ = nlohmann::json::object();
  std::FILE* words_ = stdout;
  LogPlace log_;
  std::string work_done_;
  std::string after_failure_;
  bool begun_ = false;
  OutputSink* sink_ = nullptr;
};

// What a failed adapter call tells the user: the export, the cause its last-error code names and
// the log (when one is written).
struct FailureReport {
  // "Zorbelt_SPIRead failed: the adapter was unplugged; read 65536 of 262144 bytes (log: ...)"
  std::string line;
  std::string cause;
  std::optional<std::size_t> arrived;  // a short read's count of the bytes that came, when known
};
FailureReport failure_report(const Error& error, const Context& context);

}  // namespace zorbelt::cli
