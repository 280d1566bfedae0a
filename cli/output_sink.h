// Where a command's words and progress go when it runs as one of several workers, each on an
// adapter of its own: gathered per adapter instead of printed, so that no two workers write over
// each other's lines.
#pragma once

#include <string>

namespace zorbelt::cli {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // A line the command would have printed on stdout.
  virtual void text(std::string line) = 0;
  // The work in hand ("wrote"), how much of it is done (0 to 1) and the time left ("0:07 left",
  // "" when unknown).
  virtual void progress(const std::string& verb, double fraction, const std::string& left) = 0;
};

}  // namespace zorbelt::cli
