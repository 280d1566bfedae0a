// What the host tests of the pipe and the adapter exports share: a namespace of their own on the
// simulated bus, the library's trace captured in memory, and faults and records of one adapter.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/namespaces.h"
#include "frame/process_state.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt::test {

// The library's log stream, in memory: LogTrace of the statically linked library writes here.
class TraceCapture {
 public:
  TraceCapture() {
    stream_ = open_memstream(&text_, &size_);
    g_log_stream.store(stream_);
    g_trace_switch.store(1);
  }
  ~TraceCapture() {
    g_log_stream.store(nullptr);
    std::fclose(stream_);
    std::free(text_);
  }
  // Forget what was traced so far.
  void Mark() {
    std::fflush(stream_);
    mark_ = size_;
  }
  // Lines traced since the mark, each without its "\n" (a last line without one is kept).
  std::vector<std::string> Lines() {
    std::fflush(stream_);
    std::vector<std::string> lines;
    std::string text(text_ + mark_, size_ - mark_);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

 private:
  std::FILE* stream_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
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
