// Hex and number arguments: parsing with messages that say what is wrong, and formatting.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorbelt::cli {

// Bytes written as hex digit pairs, each group optionally "0x"-prefixed, with blanks, ':' , ','
// or '-' between bytes ("9F", "02 00 10 00", "de:ad:be:ef", "0x9F 0x00"). Throws UsageError
// naming `what`.
std::vector<uint8_t> parse_hex(std::string_view text, std::string_view what);

// An unsigned number in decimal or 0x-hex, at most `max`. Throws UsageError naming `what`.
uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what);

// "9F 00 12" (upper case, blank-separated); empty for no bytes.
std::string to_hex(std::span<const uint8_t> bytes);

// The bytes as text when every byte up to the first zero is printable ASCII, else as hex.
std::string text_or_hex(std::span<const uint8_t> bytes);

}  // namespace zorbelt::cli
