// Loading the library by hand: LoadLibrary on Windows, dlopen elsewhere.
#include "library_loading.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "log_runs.h"

namespace zorbelt::cli {
namespace {

namespace fs = std::filesystem;

std::mutex g_load_mutex;
std::atomic<void*> g_library{nullptr};

#ifdef _WIN32
constexpr char kLibraryName[] = "Zorbelt.dll";
void* open_library(std::string* why) {
  // The tool's own folder first: the library is installed beside zorbelt.exe.
  HMODULE module = LoadLibraryA(kLibraryName);
  if (module == nullptr) *why = std::system_category().message(static_cast<int>(GetLastError()));
  return reinterpret_cast<void*>(module);
}
void* find_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
constexpr char kLibraryName[] = "libzorbelt.so";
void* open_library(std::string* why) {
  // Beside the tool in the build tree, in ../lib once installed; by name last (LD_LIBRARY_PATH).
  // The paths are spelled out: a sanitizer's dlopen looks in its own run path, not the tool's.
  std::error_code ec;
  const fs::path tool = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (const fs::path& candidate :
       {tool / kLibraryName, tool / ".." / ZORBELT_CLI_INSTALL_LIBDIR / kLibraryName}) {
    if (ec || !fs::exists(candidate)) continue;
    if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *why = dlerror();
  return library;
}
void* find_symbol(void* library, const char* name) {
  return dlsym(library, name);
}
#endif

}  // namespace

void load_library(const fs::path& log_directory) {
  std::lock_guard lock(g_load_mutex);
  if (g_library.load() != nullptr) return;
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // The library makes its log in the current directory as it loads; the directory is ours for
  // that moment only, so the user's relative file names keep their meaning.
  if (!log_directory.empty()) fs::current_path(log_directory, ec);
  std::string why;
  void* library = open_library(&why);
  if (!log_directory.empty() && !here.empty()) fs::current_path(here, ec);
  if (library == nullptr)
    throw std::runtime_error(fmt::format("cannot load {}: {}", kLibraryName, why));
  g_library.store(library);
}

bool library_loaded() {
  return g_library.load() != nullptr;
}

std::uint32_t library_last_error() {
#ifdef _WIN32
  return GetLastError();
#else
  // The host stand-in keeps the code; the library hands it out.
  static const auto read =
      reinterpret_cast<std::uint32_t (*)()>(library_symbol("Zorbelt_GetLastError"));
  return read();
#endif
}

void* library_symbol(const char* name) {
  if (!library_loaded()) {
    // No command chose the log's place: keep it where the tool keeps its logs.
    load_library(prepare_log_place(default_log_root(), true).directory);
  }
  void* symbol = find_symbol(g_library.load(), name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "zorbelt: the loaded %s has no %s\n", kLibraryName, name);
    std::abort();
  }
  return symbol;
}

}  // namespace zorbelt::cli
