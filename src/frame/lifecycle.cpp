// Dll_Process_Attach and Dll_Process_Detach: the frame every other operation runs in.
#include "lifecycle.h"

#include <string>

#include "../platform/process_identity.h"
#include "../platform/thread_slot.h"
#include "../registry/device_table.h"
#include "../registry/monitor_thread.h"
#include "build_identity.h"
#include "process_state.h"
#include "trace_log.h"

namespace zorbelt {

void WriteLogHeader(platform::LogFile file, const SYSTEMTIME& now) {
  WriteLogLine(file, "BUILD_VERSION: %s\n", BUILD_VERSION);
  WriteLogLine(file, "BUILD_DATE: %s\n", BUILD_DATE);
  WriteLogLine(file, "BUILD_TIME: %s\n", BUILD_TIME);
  WriteLogLine(file, "\n-----------%4d/%2d/%2d %2d:%2d:%2d-----------\n", now.wYear, now.wMonth,
               now.wDay, now.wHour, now.wMinute, now.wSecond);
}

void WriteDetachEntry(platform::LogFile file) {
  WriteLogLine(file, "%s++\n", "Dll_Process_Detach");
}

void WriteLogFooter(platform::LogFile file) {
  WriteLogLine(file, "%s--\n", "Dll_Process_Detach");
  WriteLogLine(file, "-----------      End       -----------\n");
}

std::string OwnLogFileName(std::uint32_t pid) {
  return "Zorbelt-" + std::to_string(pid) + ".log";
}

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

void Dll_Process_Attach() {
  platform::CreateThreadSlot();  // where each export's lines gather
  g_trace_switch.store(1, std::memory_order_relaxed);
  // A log that cannot be opened (no write access, a directory of that name) leaves none: nothing
  // is written anywhere and the library works on without a log.
  const platform::LogFile file = OpenProcessLog();
  g_log_file.store(file, std::memory_order_relaxed);
  if (file != platform::kNoLogFile) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    WriteLogHeader(file, now);
    WriteLogLine(file, "%s++\n", "Dll_Process_Attach");
  }
  g_notify_callback.store(nullptr, std::memory_order_relaxed);
  StartMonitorThread();
  if (file != platform::kNoLogFile) WriteLogLine(file, "%s--\n", "Dll_Process_Attach");
}

void Dll_Process_Detach(bool process_exiting) {
  // The entry line first: the monitor's own lines (its window's end) come after it.
  if (const platform::LogFile file = g_log_file.load(std::memory_order_relaxed);
      file != platform::kNoLogFile)
    WriteDetachEntry(file);
  if (!process_exiting) {
    // This process's handles live in the library's memory, which goes with it.
    CloseAdaptersLeftOpen();
    StopMonitorThread();
  }
  const platform::LogFile file =
      g_log_file.exchange(platform::kNoLogFile, std::memory_order_relaxed);
  if (file != platform::kNoLogFile) {
    WriteLogFooter(file);
    platform::CloseLogFile(file);
  }
  if (!process_exiting) platform::DeleteThreadSlot();
}

}  // namespace zorbelt
