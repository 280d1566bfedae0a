// LogTrace: the formatter behind every trace line. Each character and each conversion is its own
// call on the stream, which serialises single calls; lines of two threads may interleave.
#include "trace_log.h"

#include <cstdarg>
#include <cstdint>

#include "process_state.h"

namespace zorbelt {

void WriteTrace(std::FILE* stream, const char* format, std::va_list arguments) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      std::fputc(*p, stream);
      continue;
    }
    const char conversion = *++p;
    switch (conversion) {
      case '\0':
        return;  // a lone "%" at the end writes nothing and takes no argument
      case 'd':
        std::fprintf(stream, "%d", va_arg(arguments, std::int32_t));
        break;
      case 'x':
      case 'X':
        std::fprintf(stream, "%X", va_arg(arguments, std::uint32_t));
        break;
      case 'f':
        std::fprintf(stream, "%f", va_arg(arguments, double));
        break;
      case 'g':
        std::fprintf(stream, "%g", va_arg(arguments, double));
        break;
      case 's':
        std::fprintf(stream, "%s", va_arg(arguments, const char*));
        break;
      case '%':
        std::fputc('%', stream);
        break;
      default:  // 'c' and every other character: one 32-bit value, its low byte
        std::fputc(static_cast<unsigned char>(va_arg(arguments, std::uint32_t) & 0xFF), stream);
        break;
    }
  }
}

void LogTrace(const char* format, ...) {
  if (g_trace_switch.load(std::memory_order_relaxed) == 0) return;
  std::FILE* stream = g_log_stream.load(std::memory_order_relaxed);
  if (stream == nullptr) return;
  // Writing may change the thread's last-error code (the stream's own WriteFile); the cause a
  // failed step left there must survive its failure line.
  const DWORD code = GetLastError();
  std::va_list arguments;
  va_start(arguments, format);
  WriteTrace(stream, format, arguments);
  va_end(arguments);
  SetLastError(code);
}

}  // namespace zorbelt
