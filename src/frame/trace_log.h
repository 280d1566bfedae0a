// The trace log: the file every operation writes its entry, exit and failure lines to.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "../platform/log_file.h"

namespace zorbelt {

inline constexpr char LOG_FILE_NAME[] = "Zorbelt.log";

// Writes `format` to the log while the trace switch is on and a log is open. Its own small
// formatter: "%" and the one character after it form a conversion (d, x/X as upper-case hex,
// c, f, g, s, %%; any other character takes a 32-bit value and writes its low byte); there are no
// flags or widths, and a "%" at the very end writes nothing. No line end is added. Inside an
// export (TraceCallScope) the text joins that call's lines; elsewhere it reaches the file at once.
// The thread's last-error code is as it was before the call.
void LogTrace(const char* format, ...);

// Text on its way to the log, not yet written.
struct TraceBatch {
  std::size_t used = 0;
  char bytes[1024];
};

// Writes the batch to `file` (if one is open) and empties it.
void FlushTraceBatch(TraceBatch& batch, platform::LogFile file);

// Appends to a batch, writing it to `file` whenever it is full; each "\n" goes in as the
// system's line end.
class TraceText {
 public:
  TraceText(TraceBatch& batch, platform::LogFile file) : batch_(batch), file_(file) {}
  void Put(char c);
  void Put(const char* text);
  // One conversion of the standard formatted output, as "%d" or "%g" writes it.
  void Printf(const char* conversion, ...);

 private:
  TraceBatch& batch_;
  platform::LogFile file_;
};

// The walk itself, into a given text; LogTrace calls it for the log.
void WriteTrace(TraceText& out, const char* format, std::va_list arguments);

// Held by every export for its whole run, while the trace is on: the lines it traces on its
// thread gather on its stack and reach the log in one write when it returns, or earlier when it
// is about to wait (FlushTrace), so that a call that hangs has said why. An export called from
// inside another (a callback's) joins the outer one's lines.
class TraceCallScope {
 public:
  TraceCallScope();
  ~TraceCallScope();
  TraceCallScope(const TraceCallScope&) = delete;
  TraceCallScope& operator=(const TraceCallScope&) = delete;

 private:
  bool owner_ = false;
  TraceBatch batch_;
};

// Writes the lines the call running on this thread has gathered so far: before a wait.
void FlushTrace();

// Writes `format` through the standard formatted output, whatever the trace switch says: the
// frame's own header and footer lines.
void WriteLogLine(platform::LogFile file, const char* format, ...);

}  // namespace zorbelt
