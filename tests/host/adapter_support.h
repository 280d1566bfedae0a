// What the host tests of the pipe and the adapter exports share: a namespace of their own on the
// simulated bus, the library's trace captured in memory, and faults and records of one adapter.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/namespaces.h"
#include "frame/process_state.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt::test {

// The library's log, in a file in memory: LogTrace of the statically linked library writes there,
// by the same writes as to a log on disk.
class TraceCapture {
 public:
  TraceCapture() {
    file_ = memfd_create("zorbelt-trace", MFD_CLOEXEC);
    g_log_file.store(file_);
    g_trace_switch.store(1);
  }
  ~TraceCapture() {
    g_log_file.store(platform::kNoLogFile);
    close(file_);
  }
  // Forget what was traced so far.
  void Mark() { mark_ = Text().size(); }
  // Everything traced so far.
  std::string Text() const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(file_, chunk, sizeof chunk, at);
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
    return text;
  }
  // Lines traced since the mark, each without its "\n" (a last line without one is kept).
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string all = Text();
    std::string text = all.substr(mark_ < all.size() ? mark_ : all.size());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

 private:
  int file_ = -1;
  std::size_t mark_ = 0;
};

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline void ForgetRequests(const char* serial) {
  sim::with_adapter(serial, [](sim::AdapterState& s) { sim::request_log_clear(s); });
}

}  // namespace zorbelt::test
