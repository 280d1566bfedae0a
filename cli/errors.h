// The ways a command ends badly: input refused before any request (exit 2), a call the adapter
// failed (zorbelt::Error, exit 1), work that came out wrong (exit 1), and work on several adapters
// that failed on some.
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

// Work on several adapters that did not succeed on every one; each has told its own outcome.
// `status`: 1, 2 when every one was refused its input, 128 + signal when one was interrupted.
class NotEveryAdapter : public std::runtime_error {
 public:
  NotEveryAdapter(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace zorbelt::cli
