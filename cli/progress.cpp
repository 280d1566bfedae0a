// Progress bar and closing line.
#include "progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "sim_plug.h"

namespace zorbelt::cli {
namespace {

constexpr auto kMoment = std::chrono::milliseconds(300);  // shorter work shows no bar
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

// ", 97% of the 1.16 MiB/s bus limit" when the adapter keeps USB time.
std::string bus_limit_note(Context& context, double rate) {
  const double limit = simulated_bus_limit();
  if (limit <= 0 || rate <= 0) return "";
  context.doc()["bus_limit_bytes_per_second"] = limit;
  return fmt::format(", {:.0f}% of the {} bus limit", rate / limit * 100.0, format_rate(limit));
}

}  // namespace

std::string format_rate(double bytes_per_second) {
  if (bytes_per_second >= 1024.0 * 1024.0)
    return fmt::format("{:.2f} MiB/s", bytes_per_second / (1024.0 * 1024.0));
  if (bytes_per_second >= 1024.0) return fmt::format("{:.1f} KiB/s", bytes_per_second / 1024.0);
  return fmt::format("{:.0f} B/s", bytes_per_second);
}

Progress::Progress(Context& context, std::string verb, uint64_t total)
    : context_(context),
      verb_(std::move(verb)),
      total_(total),
      bar_allowed_(isatty(fileno(stderr)) != 0),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

void Progress::advance(uint64_t bytes) {
  done_ += bytes;
  if (!bar_allowed_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kMoment || now - last_draw_ < kRedraw) return;
  last_draw_ = now;
  draw();
}

void Progress::draw() {
  const double part = total_ == 0 ? 1.0 : static_cast<double>(done_) / static_cast<double>(total_);
  const int filled = static_cast<int>(part * kBarWidth);
  fmt::print(stderr, "\r[{:=<{}}{: <{}}] {:3.0f}% {}", "", filled, "", kBarWidth - filled,
             part * 100.0, verb_);
  std::fflush(stderr);
  bar_shown_ = true;
}

void Progress::finish() {
  if (bar_shown_) fmt::print(stderr, "\r{: <{}}\r", "", kBarWidth + 16);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
  context_.say("{} {} bytes in {:.3f} s ({}{})\n", verb_, done_, seconds, format_rate(rate),
               bus_limit_note(context_, rate));
  context_.doc()["bytes"] = done_;
  context_.doc()["seconds"] = seconds;
  context_.doc()["bytes_per_second"] = rate;
}

}  // namespace zorbelt::cli
