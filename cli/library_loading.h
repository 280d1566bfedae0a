// The tool loads the Zorbelt library itself, when the first command needs it: the library opens
// its log, Zorbelt.log, in the current directory as it loads, and the tool wants that log in a
// directory of its own choosing, not in the user's working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zorbelt::cli {

// Loads the library with `log_directory` as the current directory for the moment of loading,
// so that its log is made there (an empty path: where it cannot make one, so none is written).
// Later calls do nothing. Throws std::runtime_error when the library cannot be loaded.
void load_library(const std::filesystem::path& log_directory);

bool library_loaded();

// The address of an export; loads the library first (its log then kept where the tool keeps its
// logs) when no command has yet. Ends the program when the export is missing.
void* library_symbol(const char* name);

// The calling thread's last-error code as the library's last call left it.
std::uint32_t library_last_error();

}  // namespace zorbelt::cli
