// What a run over several adapters shows while it works: on a terminal one line per adapter with
// its own bar, redrawn in place; elsewhere each adapter's lines as they come, named by serial;
// under --json nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../output_sink.h"

namespace zorbelt::cli {

class GangBoard {
 public:
  enum class Mode { Terminal, Lines, Quiet };
  GangBoard(const std::vector<std::string>& serials, Mode mode);
  ~GangBoard();  // close()
  GangBoard(const GangBoard&) = delete;
  GangBoard& operator=(const GangBoard&) = delete;

  // Where adapter i's worker sends its words and progress.
  OutputSink& sink(std::size_t i);
  // Adapter i's work has ended; `summary` takes the place of its bar ("": the last line its work
  // printed).
  void finished(std::size_t i, const std::string& summary);
  // The last redraw; the board shows nothing more.
  void close();

 private:
  struct Line;
  void redraw_until_closed();
  void draw();  // with mutex_ held

  Mode mode_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  bool drawn_ = false;
  std::thread redraw_;
};

}  // namespace zorbelt::cli
