// Start-up and shut-down of the library in a process.
#pragma once

#include <cstdint>
#include <string>

#include "../platform/log_file.h"
#include "../platform/win32.h"

namespace zorbelt {

// Run by the entry point when a process loads the library: trace on, log opened with its
// header, callback cleared, monitor thread started.
void Dll_Process_Attach();

// Run by the entry point when the process unloads the library: its entry line, then the footer,
// then the log is closed. `process_exiting` is true when the whole process is ending (the system
// then ends the monitor and closes the handles itself); when the library alone is unloaded the
// adapters this process left open are closed and the monitor is ended first, so that none of our
// code runs after the unload.
void Dll_Process_Detach(bool process_exiting);

// The header lines that open every log: the build identity and the local time.
void WriteLogHeader(platform::LogFile file, const SYSTEMTIME& now);
// The detach handler's entry line, written before it ends the monitor.
void WriteDetachEntry(platform::LogFile file);
// The lines that close every log after the detach handler's entry line.
void WriteLogFooter(platform::LogFile file);

// The log of a process that finds "Zorbelt.log" written by another live one: "Zorbelt-<pid>.log".
std::string OwnLogFileName(std::uint32_t pid);

}  // namespace zorbelt
