// LogTrace: the formatter behind every trace line, and where its text waits before the log.
// Nothing waits in a buffer of ours beyond the export that traced it, so a process that ends
// abruptly leaves every line of the calls that returned (and of the one waiting); each write is
// whole, so lines of two threads never mix inside one.
#include "trace_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "../platform/thread_slot.h"
#include "process_state.h"

namespace zorbelt {

void FlushTraceBatch(TraceBatch& batch, platform::LogFile file) {
  if (batch.used != 0 && file != platform::kNoLogFile)
    platform::WriteLogFile(file, batch.bytes, batch.used);
  batch.used = 0;
}

void TraceText::Put(char c) {
  if (c == '\n') {
    for (const char* end = platform::kLogLineEnd; *end != '\0'; ++end) {
      if (batch_.used == sizeof batch_.bytes) FlushTraceBatch(batch_, file_);
      batch_.bytes[batch_.used++] = *end;
    }
    return;
  }
  if (batch_.used == sizeof batch_.bytes) FlushTraceBatch(batch_, file_);
  batch_.bytes[batch_.used++] = c;
}

void TraceText::Put(const char* text) {
  for (; *text != '\0'; ++text) Put(*text);
}

void TraceText::Printf(const char* conversion, ...) {
  char text[64];  // a number; strings go through Put
  std::va_list arguments;
  va_start(arguments, conversion);
  const int length = std::vsnprintf(text, sizeof text, conversion, arguments);
  va_end(arguments);
  if (length > 0) Put(text);
}

void WriteTrace(TraceText& out, const char* format, std::va_list arguments) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char conversion = *++p;
    switch (conversion) {
      case '\0':
        return;  // a lone "%" at the end writes nothing and takes no argument
      case 'd':
        out.Printf("%d", va_arg(arguments, std::int32_t));
        break;
      case 'x':
      case 'X':
        out.Printf("%X", va_arg(arguments, std::uint32_t));
        break;
      case 'f': {
        // "%f" of a large value runs to hundreds of digits: written whole, as the stream would.
        char whole[400];
        if (std::snprintf(whole, sizeof whole, "%f", va_arg(arguments, double)) > 0) out.Put(whole);
        break;
      }
      case 'g':
        out.Printf("%g", va_arg(arguments, double));
        break;
      case 's':
        if (const char* text = va_arg(arguments, const char*); text != nullptr) {
          out.Put(text);
        } else {
          out.Put("(null)");  // as the standard output writes a null string
        }
        break;
      case '%':
        out.Put('%');
        break;
      default:  // 'c' and every other character: one 32-bit value, its low byte
        out.Put(static_cast<char>(va_arg(arguments, std::uint32_t) & 0xFF));
        break;
    }
  }
}

void LogTrace(const char* format, ...) {
  if (g_trace_switch.load(std::memory_order_relaxed) == 0) return;
  const platform::LogFile file = g_log_file.load(std::memory_order_relaxed);
  if (file == platform::kNoLogFile) return;
  // A write may change the thread's last-error code; the cause a failed step left there must
  // survive its failure line.
  const DWORD code = GetLastError();
  auto* call = static_cast<TraceBatch*>(platform::ThreadSlotValue());
  TraceBatch own;
  TraceText out(call != nullptr ? *call : own, file);
  std::va_list arguments;
  va_start(arguments, format);
  WriteTrace(out, format, arguments);
  va_end(arguments);
  if (call == nullptr) FlushTraceBatch(own, file);
  SetLastError(code);
}

TraceCallScope::TraceCallScope() {
  // With the trace off the call does nothing more for the log than LogTrace's own test.
  if (g_trace_switch.load(std::memory_order_relaxed) == 0) return;
  if (platform::ThreadSlotValue() != nullptr) return;  // inside another export's call
  owner_ = platform::SetThreadSlotValue(&batch_);
}

TraceCallScope::~TraceCallScope() {
  if (!owner_) return;
  platform::SetThreadSlotValue(nullptr);
  FlushTraceBatch(batch_, g_log_file.load(std::memory_order_relaxed));
}

void FlushTrace() {
  if (g_trace_switch.load(std::memory_order_relaxed) == 0) return;
  if (auto* call = static_cast<TraceBatch*>(platform::ThreadSlotValue()))
    FlushTraceBatch(*call, g_log_file.load(std::memory_order_relaxed));
}

void WriteLogLine(platform::LogFile file, const char* format, ...) {
  char text[256];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  TraceBatch batch;
  TraceText out(batch, file);
  out.Put(text);
  FlushTraceBatch(batch, file);
}

}  // namespace zorbelt
