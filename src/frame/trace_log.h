// The trace log: the file every operation writes its entry, exit and failure lines to.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace zorbelt {

inline constexpr char LOG_FILE_NAME[] = "Zorbelt.log";

// Writes `format` to the log while the trace switch is on and a log is open. Its own small
// formatter: "%" and the one character after it form a conversion (d, x/X as upper-case hex,
// c, f, g, s, %%; any other character takes a 32-bit value and writes its low byte); there are no
// flags or widths, and a "%" at the very end writes nothing. No line end is added. The thread's
// last-error code is as it was before the call.
void LogTrace(const char* format, ...);

// The walk itself, on a given stream; LogTrace calls it on the log stream.
void WriteTrace(std::FILE* stream, const char* format, std::va_list arguments);

}  // namespace zorbelt
