// Hex and number arguments.
#include "hex.h"

#include <fmt/format.h>

#include <algorithm>

#include "errors.h"

namespace zorbelt::cli {
namespace {

// Returns -1 for anything but a hex digit. Decimal parsing uses it too, and turns down 'a' because
// its 10 is not below the base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(char c) {
  return c == ' ' || c == ':' || c == ',' || c == '-' || c == '\t';
}

}  // namespace

std::vector<uint8_t> parse_hex(std::string_view text, std::string_view what) {
  const std::string_view rest = text;
  std::vector<uint8_t> bytes;
  std::size_t i = 0;
  // True only at the start and after a separator, so a prefix is taken only there: in "9F0x00" the
  // second "0x" is read as digits and refused at 'x'.
  bool token_start = true;
  while (i < rest.size()) {
    if (is_separator(rest[i])) {
      ++i;
      token_start = true;
      continue;
    }
    // Each blank-separated group may carry its own prefix: "0x9F 0x00".
    const std::string_view here = rest.substr(i);
    if (token_start && (here.starts_with("0x") || here.starts_with("0X"))) {
      i += 2;
      token_start = false;
      if (i == rest.size() || is_separator(rest[i]))
        throw UsageError(
            fmt::format("{}: '{}' is not hex (a 0x with no digits after it)", what, text));
      continue;
    }
    token_start = false;
    const int high = digit_value(rest[i]);
    // Also -1 when the text ends here, so the test for a missing second digit must come before the
    // one for a bad character: "9F 0" is then reported as an unpaired digit.
    const int low = i + 1 < rest.size() ? digit_value(rest[i + 1]) : -1;
    if (high < 0)
      throw UsageError(
          fmt::format("{}: '{}' is not hex (bad character '{}')", what, text, rest[i]));
    if (i + 1 >= rest.size() || is_separator(rest[i + 1]))
      throw UsageError(fmt::format("{}: '{}' is not hex (digits must come in pairs)", what, text));
    if (low < 0)
      throw UsageError(
          fmt::format("{}: '{}' is not hex (bad character '{}')", what, text, rest[i + 1]));
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  // Empty for text that is blank or holds only separators; that is no error here.
  return bytes;
}

uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what) {
  std::string_view digits = text;
  unsigned base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  // Catches both empty text and a bare "0x".
  if (digits.empty()) throw UsageError(fmt::format("{}: '{}' is not a number", what, text));
  uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= base)
      throw UsageError(fmt::format("{}: '{}' is not a number", what, text));
    const auto digit = static_cast<uint64_t>(d);
    // Checked before multiplying, so nothing can overflow. The first test keeps max - digit from
    // wrapping. With max 255, "256" reaches value 25 and digit 6: 25 is not above 255 / 10, but
    // 250 is above 249, so it is refused.
    if (digit > max || value > max / base || value * base > max - digit)
      throw UsageError(fmt::format("{}: {} is beyond the largest value, {}", what, text, max));
    value = value * base + digit;
  }
  return value;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

std::string text_or_hex(std::span<const uint8_t> bytes) {
  // Without a zero byte this is the end of the data, and all of it is judged.
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  // A zero in first place does not count as empty text, so such data is shown as hex. Text leaves
  // out the zero and what follows it, while hex shows every byte.
  const bool printable = end != bytes.begin() && std::all_of(bytes.begin(), end, [](uint8_t b) {
                           return b >= 0x20 && b < 0x7F;
                         });
  if (printable) return std::string(bytes.begin(), end);
  return to_hex(bytes);
}

}  // namespace zorbelt::cli
