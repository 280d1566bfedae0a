// Where the tool keeps the library's log: one directory per run under a per-user state directory
// (or --log-dir), the last few runs kept (and every run still running), so a run never truncates
// a log the user keeps elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace zorbelt::cli {

inline constexpr int kKeptRuns = 10;

// $ZORBELT_LOG_DIR when set; else $XDG_STATE_HOME/zorbelt, else ~/.local/state/zorbelt;
// %LOCALAPPDATA%\zorbelt on Windows.
// Empty when none of these is known.
std::filesystem::path default_log_root();

struct LogPlace {
  std::filesystem::path directory;  // the current directory while the library loads
  std::filesystem::path file;       // the log the library writes there; empty: none is written
  std::string problem;              // why the log could not be kept where asked (else empty)
};

// A fresh run directory under `root` (of the runs that have ended, those beyond the last
// kKeptRuns - 1 removed; a running program's run is kept whatever its age), or with
// `trace` off a directory where the library can make no log at all. When `root` cannot be
// used, a place in the system's temporary directory, with `problem` saying why.
LogPlace prepare_log_place(const std::filesystem::path& root, bool trace);

}  // namespace zorbelt::cli
