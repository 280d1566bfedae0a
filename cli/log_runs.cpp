// The tool's log directories: choosing the state directory, one directory a run, pruning.
#include "log_runs.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define zorbelt_cli_pid _getpid
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#define zorbelt_cli_pid getpid
#endif

namespace zorbelt::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kRunPrefix[] = "run-";
constexpr char kLogName[] = "Zorbelt.log";  // the name the library gives its log

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Whether the process that made a run is still running: its log may yet be written, and a
// failure line may point to it. A process number used again keeps an ended run a while longer.
bool run_is_live(const fs::path& run) {
  const std::string name = run.filename().string();
  const std::size_t dash = name.rfind('-');
  char* end = nullptr;
  const unsigned long pid = std::strtoul(name.c_str() + dash + 1, &end, 10);
  if (dash == std::string::npos || end == name.c_str() + dash + 1 || *end != '\0' || pid == 0)
    return false;
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool live = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return live;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Leaves room for one more run: of the runs that have ended, the newest are kept; a run whose
// process lives is never removed. Newest last: the names start with the time of the run.
void prune_runs(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> ended;
  for (const fs::directory_entry& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with(kRunPrefix) && !run_is_live(e.path()))
      ended.push_back(e.path());
  constexpr std::size_t kOlderKept = kKeptRuns - 1;
  if (ended.size() <= kOlderKept) return;
  std::sort(ended.begin(), ended.end());
  for (std::size_t i = 0; i + kOlderKept < ended.size(); ++i) fs::remove_all(ended[i], ec);
}

// A log the library cannot open: a directory stands where it would make the file.
std::error_code make_no_log_place(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory / kLogName, ec);
  return ec;
}

std::error_code make_run(const fs::path& root, LogPlace& place) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return ec;
  prune_runs(root);
  // To the millisecond: runs of one second sort by their start, not by their process numbers.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const fs::path run = root / fmt::format("{}{:%Y%m%d-%H%M%S}.{:03}-{}", kRunPrefix, seconds,
                                          (now - seconds).count(), zorbelt_cli_pid());
  fs::create_directories(run, ec);
  if (ec) return ec;
  place.directory = run;
  place.file = run / kLogName;
  return {};
}

}  // namespace

fs::path default_log_root() {
  // Set by whoever runs the tool where the usual place would be lost (the Wine runner deletes
  // its prefix, and the per-user directory with it).
  if (const std::string asked = env("ZORBELT_LOG_DIR"); !asked.empty()) return asked;
#ifdef _WIN32
  if (const std::string local = env("LOCALAPPDATA"); !local.empty())
    return fs::path(local) / "zorbelt";
#else
  if (const std::string state = env("XDG_STATE_HOME"); !state.empty())
    return fs::path(state) / "zorbelt";
  if (const std::string home = env("HOME"); !home.empty())
    return fs::path(home) / ".local" / "state" / "zorbelt";
#endif
  return {};
}

LogPlace prepare_log_place(const fs::path& root, bool trace) {
  LogPlace place;
  std::error_code ec =
      root.empty() ? std::make_error_code(std::errc::no_such_file_or_directory) : std::error_code{};
  if (!ec) {
    if (trace) {
      ec = make_run(root, place);
    } else {
      place.directory = root / "no-trace";
      ec = make_no_log_place(place.directory);
    }
    if (!ec) return place;
  }
  place = {};
  place.problem = root.empty() ? std::string("no state directory is known (HOME is not set)")
                               : fmt::format("cannot use {}: {}", root.string(), ec.message());
  std::error_code tmp_ec;
  const fs::path tmp = fs::temp_directory_path(tmp_ec);
  if (tmp_ec) return place;
  const fs::path fallback = tmp / fmt::format("zorbelt-{}", zorbelt_cli_pid());
  if (trace && !make_run(fallback, place)) return place;
  place.directory = fallback / "no-trace";
  place.file.clear();
  if (make_no_log_place(place.directory)) place.directory.clear();
  return place;
}

}  // namespace zorbelt::cli
