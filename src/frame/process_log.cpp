// The process's log file and its header and footer lines.
#include "process_log.h"

#include "../platform/process_identity.h"
#include "build_identity.h"
#include "trace_lines.h"
#include "trace_log.h"

namespace zorbelt {

platform::LogFile OpenProcessLog() {
  platform::LogFile file = platform::kNoLogFile;
  // Another live process writes "Zorbelt.log" here: its log stays whole and this process keeps
  // one of its own beside it. Anything but a plain file of that name is left alone, and no log
  // is written at all: a link or a FIFO in a directory others can write to must not decide
  // which file is emptied, nor make every call wait.
  if (platform::OpenLogFile(LOG_FILE_NAME, &file) == platform::LogOpen::Held) {
    const std::string own = OwnLogFileName(platform::CurrentProcessIdentity().pid);
    if (platform::OpenLogFile(own.c_str(), &file) != platform::LogOpen::Opened)
      file = platform::kNoLogFile;
  }
  return file;
}

std::string OwnLogFileName(std::uint32_t pid) {
  return "Zorbelt-" + std::to_string(pid) + ".log";
}

void WriteLogHeader(platform::LogFile file, const SYSTEMTIME& now) {
  WriteLogLine(file, "BUILD_VERSION: %s\n", BUILD_VERSION);
  WriteLogLine(file, "BUILD_DATE: %s\n", BUILD_DATE);
  WriteLogLine(file, "BUILD_TIME: %s\n", BUILD_TIME);
  WriteLogLine(file, "\n-----------%4d/%2d/%2d %2d:%2d:%2d-----------\n", now.wYear, now.wMonth,
               now.wDay, now.wHour, now.wMinute, now.wSecond);
}

void WriteDetachEntry(platform::LogFile file) {
  WriteLogLine(file, kEntryLine, "Dll_Process_Detach");
}

void WriteLogFooter(platform::LogFile file) {
  WriteLogLine(file, kExitLine, "Dll_Process_Detach");
  WriteLogLine(file, "-----------      End       -----------\n");
}

}  // namespace zorbelt
