// Dll_Process_Attach and Dll_Process_Detach: the frame every other operation runs in.
#include "lifecycle.h"

#include "../registry/device_table.h"
#include "../registry/monitor_thread.h"
#include "build_identity.h"
#include "process_state.h"
#include "trace_log.h"

namespace zorbelt {

void WriteLogHeader(std::FILE* stream, const SYSTEMTIME& now) {
  std::fprintf(stream, "BUILD_VERSION: %s\n", BUILD_VERSION);
  std::fprintf(stream, "BUILD_DATE: %s\n", BUILD_DATE);
  std::fprintf(stream, "BUILD_TIME: %s\n", BUILD_TIME);
  std::fprintf(stream, "\n-----------%4d/%2d/%2d %2d:%2d:%2d-----------\n", now.wYear, now.wMonth,
               now.wDay, now.wHour, now.wMinute, now.wSecond);
}

void WriteDetachEntry(std::FILE* stream) {
  std::fprintf(stream, "%s++\n", "Dll_Process_Detach");
}

void WriteLogFooter(std::FILE* stream) {
  std::fprintf(stream, "%s--\n", "Dll_Process_Detach");
  std::fprintf(stream, "-----------      End       -----------\n");
}

void Dll_Process_Attach() {
  g_trace_switch.store(1, std::memory_order_relaxed);
  // A log that cannot be opened (no write access, a directory of that name) leaves the stream
  // null: nothing is written anywhere and the library works on without a log.
  std::FILE* stream = std::fopen(LOG_FILE_NAME, "w+");
  g_log_stream.store(stream, std::memory_order_relaxed);
  if (stream != nullptr) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    WriteLogHeader(stream, now);
    std::fprintf(stream, "%s++\n", "Dll_Process_Attach");
  }
  g_notify_callback.store(nullptr, std::memory_order_relaxed);
  StartMonitorThread();
  if (stream != nullptr) std::fprintf(stream, "%s--\n", "Dll_Process_Attach");
}

void Dll_Process_Detach(bool process_exiting) {
  // The entry line first: the monitor's own lines (its window's end) come after it.
  if (std::FILE* stream = g_log_stream.load(std::memory_order_relaxed)) WriteDetachEntry(stream);
  if (!process_exiting) {
    // This process's handles live in the library's memory, which goes with it.
    CloseAdaptersLeftOpen();
    StopMonitorThread();
  }
  std::FILE* stream = g_log_stream.exchange(nullptr, std::memory_order_relaxed);
  if (stream == nullptr) return;
  WriteLogFooter(stream);
  std::fclose(stream);
}

}  // namespace zorbelt
