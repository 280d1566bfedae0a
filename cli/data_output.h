// Where a command's data goes (-o FILE): a file, written whole or not at all, or stdout ("-",
// /dev/stdout), which then carries the data alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "context.h"

namespace zorbelt::cli {

class DataOutput {
 public:
  // Checks now, before any request: a file must be writable; data on stdout is refused under
  // --json, whose document is stdout's, and otherwise sends every word of the run to stderr.
  DataOutput(Context& context, std::string path);

  bool to_stdout() const { return to_stdout_; }
  // The file's name, or "stdout".
  const std::string& name() const { return name_; }
  // The whole data of the command (a file is replaced by it); throws Failure, or StdoutClosed.
  void write(std::span<const uint8_t> bytes) const;

 private:
  std::string path_;
  std::string name_;
  bool to_stdout_;
};

}  // namespace zorbelt::cli
