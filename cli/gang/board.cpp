// The per-adapter lines of a run over several adapters, and the thread that redraws them.
#include "board.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "../progress.h"

namespace zorbelt::cli {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
// Each line is cut short of the narrowest usual terminal: a line that wrapped would throw the
// redraw off.
constexpr std::size_t kWidth = 79;

}  // namespace

// One adapter's state: its worker writes it through the sink and draw() reads it from the redraw
// thread. Once the constructor is done, the fields change only under the board's mutex.
struct GangBoard::Line final : OutputSink {
  GangBoard* board;
  std::string serial;
  std::string verb;  // the work in hand
  double fraction = 0;
  std::string left;
  std::string said;     // the last line the work printed
  std::string summary;  // once ended
  bool ended = false;

  void text(std::string line) override {
    std::lock_guard lock(board->mutex_);
    // Printed under the lock, so lines of different workers do not interleave. The text goes out
    // with its own newline, which is stripped afterwards only from the kept copy, where it would
    // add a row to the redraw.
    if (board->mode_ == Mode::Lines) fmt::print(stderr, "{}: {}", serial, line);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    said = std::move(line);
  }
  void progress(const std::string& v, double f, const std::string& l) override {
    std::lock_guard lock(board->mutex_);
    verb = v;
    fraction = f;
    left = l;
  }
};

GangBoard::GangBoard(const std::vector<std::string>& serials, Mode mode) : mode_(mode) {
  for (const std::string& serial : serials) {
    auto line = std::make_unique<Line>();
    line->board = this;
    line->serial = serial;
    lines_.push_back(std::move(line));
  }
  // Started last, since the thread reads lines_ without expecting it to grow.
  if (mode_ == Mode::Terminal) redraw_ = std::thread([this] { redraw_until_closed(); });
}

GangBoard::~GangBoard() {
  close();
}

OutputSink& GangBoard::sink(std::size_t i) {
  return *lines_.at(i);
}

void GangBoard::finished(std::size_t i, const std::string& summary) {
  std::lock_guard lock(mutex_);
  Line& line = *lines_.at(i);
  line.ended = true;
  line.summary = !summary.empty() ? summary : !line.said.empty() ? line.said : "done";
  // Without a summary nothing is printed here: the work's own lines have already gone out.
  if (mode_ == Mode::Lines && !summary.empty())
    fmt::print(stderr, "{}: {}\n", line.serial, summary);
}

void GangBoard::close() {
  {
    std::lock_guard lock(mutex_);
    // The destructor calls close() again after an explicit call, and that second call ends here.
    if (closed_) return;
    closed_ = true;
  }
  // The lock is released by now: the redraw thread needs the mutex to wake and return, so joining
  // while holding it would deadlock.
  closing_.notify_all();
  if (redraw_.joinable()) redraw_.join();
}

void GangBoard::redraw_until_closed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Drawing comes before the test of closed_, so the rows as they stood at closing are shown
    // once more.
    draw();
    if (closed_) return;
    // Waiting gives up the mutex, which lets the workers store their progress. An early wake-up
    // costs only an extra redraw.
    closing_.wait_for(lock, kRedraw);
  }
}

void GangBoard::draw() {
  std::string text;
  // Moves the cursor back up over the rows of the previous draw, three rows for three adapters;
  // the first draw has none to go over.
  if (drawn_) text += fmt::format("\x1b[{}A", lines_.size());
  for (const std::unique_ptr<Line>& line : lines_) {
    std::string shown = line->ended ? fmt::format("{:<10} {}", line->serial, line->summary)
                        : line->verb.empty()
                            ? fmt::format("{:<10} opening", line->serial)
                            : fmt::format("{:<10} {} {:3.0f}% {} {}", line->serial,
                                          progress_bar(line->fraction, kBarWidth),
                                          line->fraction * 100.0, line->verb, line->left);
    if (shown.size() > kWidth) shown.resize(kWidth);
    // The escape after the text clears to the end of the row, or the tail of a longer earlier text
    // would remain.
    text += "\r" + shown + "\x1b[K\n";
  }
  drawn_ = true;
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace zorbelt::cli
