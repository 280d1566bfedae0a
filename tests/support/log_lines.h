// Reading a trace log the way the tests compare it: line by line, without line ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorbelt::test {

// The lines of the log at `path` ("Zorbelt.log" in the current directory unless told).
inline std::vector<std::string> LogLines(const std::filesystem::path& path = "Zorbelt.log") {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How many of `lines` are exactly `line`.
inline std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  std::size_t n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

// The lines from the first `first` up to the next `last`, both included.
inline std::vector<std::string> Between(const std::vector<std::string>& lines,
                                        const std::string& first, const std::string& last) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (out.empty() && line != first) continue;
    out.push_back(line);
    if (line == last && out.size() > 1) break;
  }
  return out;
}

}  // namespace zorbelt::test
