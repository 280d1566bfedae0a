// The tool as its user runs it, for the benchmarks that time it: a process of its own, started in
// a directory of its own (its trace log goes there), waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorbelt::bench {

// ZORBELT_CLI with `args` in `dir`; its standard output shown, or sent to /dev/null when `quiet`.
// Returns its exit status, -1 when it could not start or did not exit.
int run_tool(const std::vector<std::string>& args, const std::filesystem::path& dir, bool quiet);

// A file of `bytes` pseudo-random bytes (the same for the same `seed`): an image no page of which
// is blank or equal to anything the chip held.
void write_random_file(const std::filesystem::path& file, std::uint32_t bytes, unsigned seed);

}  // namespace zorbelt::bench
