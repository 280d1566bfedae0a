// The process's log: which file it is, and the lines of the log itself, which the load handlers
// write to the file directly, whatever the trace switch says: the header of every new log, and
// the lines that close it.
#pragma once

#include <cstdint>
#include <string>

#include "../platform/log_file.h"
#include "../platform/win32.h"

namespace zorbelt {

// "Zorbelt.log", or the process's own log beside it when another live process writes that one;
// kNoLogFile when neither can be written.
platform::LogFile OpenProcessLog();

// The log of a process that finds "Zorbelt.log" written by another live one: "Zorbelt-<pid>.log".
std::string OwnLogFileName(std::uint32_t pid);

// The header lines that open every log: the build identity and the local time.
void WriteLogHeader(platform::LogFile file, const SYSTEMTIME& now);
// The detach handler's entry line, written before it ends the monitor.
void WriteDetachEntry(platform::LogFile file);
// The lines that close every log after the detach handler's entry line.
void WriteLogFooter(platform::LogFile file);

}  // namespace zorbelt
