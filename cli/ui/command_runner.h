// The console's way to the adapters: each request runs one of the tool's own commands, in this
// process, as `zorbelt --json -s SERIAL WORDS...` would, so its checks, plans, rescue files and
// error lines are the command line's.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../context.h"
#include "../output_sink.h"

namespace zorbelt::cli::ui {

struct CommandRun {
  int status = 0;      // the tool's exit status
  nlohmann::json doc;  // the command's JSON document; on failure with "error" and its details
};

class CommandRunner {
 public:
  // `host` is the `ui` command's own run: its library, log and common options.
  explicit CommandRunner(const Context& host) : host_(host) {}

  // Runs `words` (e.g. {"gpio", "write", "0x01", "0x00"}) on the adapter with `serial` (empty:
  // the command chooses none), on the calling thread. One command at a time on an adapter (it
  // opens it). A job's run (`job` given) waits its turn however long and sends its progress to
  // `job`; a request's waits a moment and then gives up, saying the adapter is busy (a page's
  // click while a flash job runs).
  CommandRun run(const std::string& serial, const std::vector<std::string>& words,
                 OutputSink* job = nullptr);

 private:
  std::timed_mutex& lock_of(const std::string& serial);

  const Context& host_;
  std::mutex locks_mutex_;
  std::map<std::string, std::unique_ptr<std::timed_mutex>> locks_;  // by serial
};

}  // namespace zorbelt::cli::ui
