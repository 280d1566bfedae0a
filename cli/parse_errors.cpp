// Rewording the parser's texts.
#include "parse_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <regex>

namespace zorbelt::cli {
namespace {

bool is_number(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string plain_parse_error(const std::string& what) {
  static const std::regex repeated(R"(^(\S+): At Most \d+ required but received \d+$)");
  static const std::regex out_of_range(R"(^(\S+): Value (.*) not in range (\S+) to (\S+)$)");
  static const std::regex not_converted(R"(^Could not convert: (\S+) = (.*)$)");
  std::smatch m;
  if (std::regex_match(what, m, repeated))
    return fmt::format("{} is given more than once", m[1].str());
  if (std::regex_match(what, m, out_of_range))
    return is_number(m[2].str()) ? fmt::format("{}: {} is outside {} to {}", m[1].str(), m[2].str(),
                                               m[3].str(), m[4].str())
                                 : fmt::format("{}: '{}' is not a number", m[1].str(), m[2].str());
  if (std::regex_match(what, m, not_converted))
    return fmt::format("{}: '{}' is not a number", m[1].str(), m[2].str());
  return what;
}

}  // namespace zorbelt::cli
