// Reading and writing the files that commands take and make; a missing file is bad input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorbelt::cli {

// The whole file; throws UsageError when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);
// Creates or replaces the file whole: the bytes go to a new file beside it, which replaces it only
// once every byte is written and the file is closed, so a failed write leaves the old file (or
// none). A device or pipe is written in place. Throws Failure, with the system's reason.
void write_file(const std::string& path, std::span<const uint8_t> bytes);
// Throws UsageError now, before any request, when `path` cannot be written; creates nothing.
void check_writable(const std::string& path);

}  // namespace zorbelt::cli
