// Progress bar and closing line.
#include "progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "interrupt.h"
#include "sim_plug.h"

namespace zorbelt::cli {
namespace {

constexpr auto kMoment = std::chrono::milliseconds(300);  // shorter work shows no bar
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
constexpr int kLineWidth = kBarWidth + 40;
constexpr double kShortOfDone = 0.99;  // timed work never shows done before it is

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

std::string rate_of_run(Context& context, double rate) {
  const double limit = simulated_bus_limit();
  if (limit <= 0 || rate <= 0) return format_rate(rate);
  context.doc()["bus_limit_bytes_per_second"] = limit;
  return fmt::format("{}, {:.0f}% of the {} bus limit", format_rate(rate), rate / limit * 100.0,
                     format_rate(limit));
}

std::string format_rate(double bytes_per_second) {
  if (bytes_per_second >= 1024.0 * 1024.0)
    return fmt::format("{:.2f} MiB/s", bytes_per_second / (1024.0 * 1024.0));
  if (bytes_per_second >= 1024.0) return fmt::format("{:.1f} KiB/s", bytes_per_second / 1024.0);
  return fmt::format("{:.0f} B/s", bytes_per_second);
}

std::string progress_bar(double fraction, int width) {
  const int filled = std::clamp(static_cast<int>(fraction * width), 0, width);
  return fmt::format("[{:=<{}}{: <{}}]", "", filled, "", width - filled);
}

std::string format_duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

Progress::Progress(Context& context, std::string verb, uint64_t total)
    : context_(context),
      verb_(std::move(verb)),
      total_(total),
      bar_allowed_(isatty(fileno(stderr)) != 0 && !context.options.json &&
                   context.sink() == nullptr),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_),
      uncaught_(std::uncaught_exceptions()) {
  describe_work_with([this] { return done_so_far(); });
  if (OutputSink* sink = context.sink()) {
    sink->progress(verb_, 0.0, "");
    reported_ = true;
  }
}

Progress::~Progress() {
  describe_work_with({});
  // A failure ends the work: its line says how far the work got.
  if (std::uncaught_exceptions() > uncaught_) context_.note_work_done(done_so_far());
  if (!ended_ && bar_shown_) fmt::print(stderr, "\r{: <{}}\r", "", kLineWidth);
}

std::string Progress::done_so_far() const {
  if (expected_.count() > 0 && done_ < total_)
    return fmt::format("{} for {:.1f} s of an expected {:.1f} s; the chip may finish by itself",
                       verb_, seconds_between(start_, std::chrono::steady_clock::now()),
                       std::chrono::duration<double>(expected_).count());
  return fmt::format("{} {} of {} bytes", verb_, done_, total_);
}

double Progress::expected_seconds_done(std::chrono::steady_clock::time_point now) const {
  return std::max(seconds_between(start_, now),
                  std::chrono::duration<double>(expected_done_).count());
}

double Progress::fraction(std::chrono::steady_clock::time_point now) const {
  if (total_ == 0) return 1.0;
  const double by_bytes = static_cast<double>(done_) / static_cast<double>(total_);
  if (expected_.count() <= 0 || done_ >= total_) return by_bytes;
  return std::min(expected_seconds_done(now) / std::chrono::duration<double>(expected_).count(),
                  kShortOfDone);
}

void Progress::advance(uint64_t bytes) {
  done_ += bytes;
  check_interrupt();
  OutputSink* sink = context_.sink();
  if (!bar_allowed_ && sink == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (sink != nullptr) {
    // A worker's line shows its phase from the start; the board redraws on its own clock.
    if (reported_ && now - last_draw_ < kRedraw) return;
    reported_ = true;
    last_draw_ = now;
    sink->progress(verb_, fraction(now), time_left(now));
    return;
  }
  if (now - start_ < kMoment || now - last_draw_ < kRedraw) return;
  last_draw_ = now;
  draw(now);
}

void Progress::step_done(uint64_t bytes, std::chrono::microseconds typical) {
  expected_done_ += typical;
  advance(bytes);
}

std::string Progress::time_left(std::chrono::steady_clock::time_point now) const {
  const double part = fraction(now);
  const double elapsed = seconds_between(start_, now);
  if (expected_.count() > 0 && done_ < total_) {
    const double remaining =
        std::chrono::duration<double>(expected_).count() - expected_seconds_done(now);
    return remaining > 0 ? format_duration(remaining) + " left" : "any moment now";
  }
  if (part > 0.0 && part < 1.0) return format_duration(elapsed * (1.0 - part) / part) + " left";
  return "";
}

void Progress::draw(std::chrono::steady_clock::time_point now) {
  const double part = fraction(now);
  fmt::print(stderr, "\r{} {:3.0f}% {} {: <16}", progress_bar(part, kBarWidth), part * 100.0, verb_,
             time_left(now));
  std::fflush(stderr);
  bar_shown_ = true;
}

double Progress::end() {
  if (!ended_ && bar_shown_) fmt::print(stderr, "\r{: <{}}\r", "", kLineWidth);
  ended_ = true;
  describe_work_with({});
  return seconds_between(start_, std::chrono::steady_clock::now());
}

void Progress::finish() {
  const double seconds = end();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
  context_.say("{} {} bytes in {:.3f} s ({})\n", verb_, done_, seconds,
               rate_of_run(context_, rate));
  context_.doc()["bytes"] = done_;
  context_.doc()["seconds"] = seconds;
  context_.doc()["bytes_per_second"] = rate;
}

}  // namespace zorbelt::cli
