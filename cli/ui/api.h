// The console's JSON API: one route per thing the page does, each running the tool's own
// command (so bad hex, ranges, a missing adapter or one out of step are refused in the tool's
// words), flash work as jobs. Errors: 400 for input the tool refuses, 500 for a failed call, 503
// for work stopped by Ctrl-C or a cancel, each with the tool's document ("error", "cause", ...).
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

#include "command_runner.h"
#include "jobs.h"

namespace zorbelt::cli::ui {

// Bytes a flash upload may hold at most: what a 3-byte address reaches.
inline constexpr std::size_t kLargestUpload = 16u << 20;
// The map reads the chip this much at a time.
inline constexpr uint64_t kMapPiece = 256u << 10;

class Api {
 public:
  Api(CommandRunner& runner, Jobs& jobs) : runner_(runner), jobs_(jobs) {}
  void add_routes(httplib::Server& server);

 private:
  void adapter_routes(httplib::Server& server);
  void flash_routes(httplib::Server& server);
  void job_routes(httplib::Server& server);
  CommandRun map_flash(const std::string& serial, const std::filesystem::path& file,
                       Jobs::Progress& job);

  CommandRunner& runner_;
  Jobs& jobs_;
  std::mutex outputs_mutex_;
  std::map<std::string, nlohmann::json> outputs_;  // the output bytes last written, by serial
};

}  // namespace zorbelt::cli::ui
