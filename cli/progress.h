// The progress bar of long work (on a terminal, once the work has run for a moment) with the time
// left, and the closing line with bytes, time and rate. While a Progress lives, an interrupted
// command reports how far it got; a failure that ends it, too (Context::work_done).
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
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Work whose steps are too big to count (a chip erase): the bar follows the clock against the
  // expected duration, short of the end until the work says it is done.
  void expect_duration(std::chrono::milliseconds expected) { expected_ = expected; }
  void advance(uint64_t bytes);
  // Timed work: a step of it is done, `typical` of the expected duration. The bar and the time
  // left follow the expected time of the steps done, or the clock where it is ahead: never the
  // bytes, which steps of different kinds cover at different speeds.
  void step_done(uint64_t bytes, std::chrono::microseconds typical);
  // Redraws without new bytes (while waiting on work timed by expect_duration).
  void tick() { advance(0); }
  // Clears the bar and prints the closing line; fills "bytes", "seconds", "bytes_per_second"
  // in the JSON document.
  void finish();
  // Clears the bar; the caller closes with a line of its own.
  double end();

 private:
  void draw(std::chrono::steady_clock::time_point now);
  std::string time_left(std::chrono::steady_clock::time_point now) const;
  double fraction(std::chrono::steady_clock::time_point now) const;
  // Timed work: the seconds of its expected duration it has got through.
  double expected_seconds_done(std::chrono::steady_clock::time_point now) const;
  std::string done_so_far() const;

  Context& context_;
  std::string verb_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::milliseconds expected_{0};
  std::chrono::microseconds expected_done_{0};  // of the steps done
  bool bar_allowed_;
  bool bar_shown_ = false;
  bool reported_ = false;  // to the context's sink
  bool ended_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  int uncaught_;  // exceptions in flight when the work began
};

// "1.5 MiB/s", "512 B/s".
std::string format_rate(double bytes_per_second);
// A closing line's rate: "1.13 MiB/s", and where the adapter keeps USB time ", 97% of the
// 1.16 MiB/s bus limit" (the limit also goes in the JSON document).
std::string rate_of_run(Context& context, double rate);
// "[=====     ]": `fraction` (0 to 1) of `width` filled.
std::string progress_bar(double fraction, int width);
// "0:07", "12:30", "1:02:03".
std::string format_duration(double seconds);

}  // namespace zorbelt::cli
