// The log file's own lines, which the load handlers write to the stream directly, whatever the
// trace switch says: the header of every new log, and the lines that close it.
#pragma once

#include <cstdio>

#include "../platform/win32.h"

namespace zorbelt {

// The header lines that open every log: the build identity and the local time.
void WriteLogHeader(std::FILE* stream, const SYSTEMTIME& now);
// The detach handler's entry line, written before it ends the monitor.
void WriteDetachEntry(std::FILE* stream);
// The lines that close every log after the detach handler's entry line.
void WriteLogFooter(std::FILE* stream);

}  // namespace zorbelt
