// The fuzz targets' process set-up (see fuzz_process.h).
#include "fuzz_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

#include "frame/process_state.h"
#include "platform/win32.h"
#include "zorbelt/sim/bus.h"

// Gives the process a bus namespace and a temporary directory named after its process ID, then
// calls DllMain by hand once both are in place. Leave removes them at normal exit; Violation ends
// in abort, which skips exit handlers, so Leave does not run then.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace zorbelt::fuzz {
namespace {

std::filesystem::path g_directory;

void Leave() {
  sim::bus_remove_namespace();
  // With an error_code, a failed removal does not throw; an exception leaving an exit handler
  // would terminate the process.
  std::error_code ignored;
  std::filesystem::remove_all(g_directory, ignored);
}

}  // namespace

void StartLibraryInOwnNamespace(const char* what) {
  // For `what` "spi" in process 42 this gives "fuzz-spi-42", and the directory
  // "zorbelt-fuzz-spi-42".
  const std::string name = std::string("fuzz-") + what + "-" + std::to_string(getpid());
  setenv("ZORBELT_HOST_NAMESPACE", name.c_str(), 1);
  g_directory = std::filesystem::temp_directory_path() / ("zorbelt-" + name);
  std::filesystem::create_directories(g_directory);
  // The library opens its log where the process is at load time; libFuzzer writes crashes where
  // it was started.
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(g_directory);
  std::atexit(Leave);
  Dl_info self{};
  // Finds the load address of the module holding this function, which DllMain takes as its
  // instance.
  dladdr(reinterpret_cast<void*>(&StartLibraryInOwnNamespace), &self);
  DllMain(static_cast<HINSTANCE>(self.dli_fbase), DLL_PROCESS_ATTACH, nullptr);
  std::filesystem::current_path(started);
}

void TraceToNowhere(bool on) {
  static const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The log is redirected whatever `on` is. A repeated call gets `nowhere` back and must keep it
  // open, as the static is opened only once.
  if (const platform::LogFile old = g_log_file.exchange(nowhere);
      old != platform::kNoLogFile && old != nowhere)
    platform::CloseLogFile(old);
  g_trace_switch.store(on ? 1 : 0);
}

void Violation(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("zorbelt fuzz: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

}  // namespace zorbelt::fuzz
