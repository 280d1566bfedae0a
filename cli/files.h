// Reading and writing the files that commands take and make; a missing file is bad input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorbelt::cli {

// The whole file; throws UsageError when it cannot be read. A file longer than `max_bytes` is
// refused once that much is read, before the rest (a device such as /dev/zero has no end): the
// message says "PATH: more than MAX bytes" and `beyond`.
std::vector<uint8_t> read_file(const std::string& path, uint64_t max_bytes = UINT64_MAX,
                               std::string_view beyond = "");
// As read_file, for a command that needs at least one byte: an empty file is refused as an empty
// argument is.
std::vector<uint8_t> read_bytes_to_write(const std::string& path, uint64_t max_bytes,
                                         std::string_view beyond);
// Creates or replaces the file whole: the bytes go to a new file beside it, which replaces it only
// once every byte is written and the file is closed, so a failed write leaves the old file (or
// none). A device or pipe is written in place. Throws Failure, with the system's reason.
void write_file(const std::string& path, std::span<const uint8_t> bytes);
// Throws UsageError now, before any request, when `path` cannot be written; creates nothing.
void check_writable(const std::string& path);

}  // namespace zorbelt::cli
