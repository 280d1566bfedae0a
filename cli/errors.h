// The two ways a command ends badly: input refused before any request (exit 2), and a call the
// adapter failed (zorbelt::Error, exit 1).
#pragma once

#include <stdexcept>
#include <string>

namespace zorbelt::cli {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;

// Bad input: malformed hex, an out-of-range length, a missing file, no adapter to use.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Work that ran and came out wrong (a verify that found a difference): exit 1.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zorbelt::cli
