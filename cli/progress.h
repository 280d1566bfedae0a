// The progress bar of long work (on a terminal, once the work has run for a moment) and the
// closing line with bytes, time and rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "context.h"

namespace zorbelt::cli {

class Progress {
 public:
  // `verb` names the work in the closing line ("read", "wrote", "erased", "verified").
  Progress(Context& context, std::string verb, uint64_t total);
  void advance(uint64_t bytes);
  // Clears the bar and prints the closing line; fills "bytes", "seconds", "bytes_per_second"
  // in the JSON document.
  void finish();

 private:
  void draw();

  Context& context_;
  std::string verb_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool bar_allowed_;
  bool bar_shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// "1.5 MiB/s", "512 B/s".
std::string format_rate(double bytes_per_second);

}  // namespace zorbelt::cli
