// The cause of a failed call as the library's log tells it, in words for the user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorbelt::cli {

// Reads the lines the library wrote for the last call of `export_name` (from its entry line on)
// and names what went wrong: "the adapter was unplugged", "timed out", ... Empty when the lines
// say nothing known or the log cannot be read. Given the call's slot (`slot` >= 0), the call is
// the last one on that slot: other threads' calls on other adapters share the log.
std::string cause_from_log(const std::filesystem::path& log, std::string_view export_name,
                           int slot = -1);

// The same for lines already read.
std::string cause_from_lines(std::string_view log_text, std::string_view export_name,
                             int slot = -1);

}  // namespace zorbelt::cli
