// Reading a trace log the way the tests compare it: line by line, without line ends; for the
// host tests and the Windows tests alike.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zorbelt::test {

// The lines of the log at `path` ("Zorbelt.log" in the current directory unless told), their
// line ends taken off: "\n" here, "\r\n" on Windows, where the library writes its log through a
// text-mode stream. Read as bytes, so that no byte of a line is taken for the end of the file.
inline std::vector<std::string> LogLines(const std::filesystem::path& path = "Zorbelt.log") {
#ifdef _WIN32
  constexpr std::string_view kLineEnd = "\r\n";
#else
  constexpr std::string_view kLineEnd = "\n";
#endif
  std::ifstream in(path, std::ios::binary);
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find(kLineEnd, at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end - at));
    at = end + kLineEnd.size();
  }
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
