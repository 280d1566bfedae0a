// The library's entry point and its load handlers, Dll_Process_Attach and Dll_Process_Detach: the
// frame every other operation runs in.
#include "lifecycle.h"

#include "frame/log_file.h"
#include "frame/process_state.h"
#include "frame/trace_lines.h"
#include "frame/trace_log.h"
#include "platform/win32.h"
#include "registry/device_close.h"
#include "registry/monitor.h"
#include "registry/table_lock.h"

namespace zorbelt {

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
    std::fprintf(stream, kEntryLine, "Dll_Process_Attach");
  }
  g_notify_callback.store(nullptr, std::memory_order_relaxed);
  StartMonitor();
  if (stream != nullptr) std::fprintf(stream, kExitLine, "Dll_Process_Attach");
}

void Dll_Process_Detach(bool process_exiting) {
  // The entry line first: the monitor's own lines (its window's end) come after it.
  if (std::FILE* stream = g_log_stream.load(std::memory_order_relaxed)) WriteDetachEntry(stream);
  if (!process_exiting) {
    // This process's handles live in the library's memory, which goes with it.
    CloseAdaptersLeftOpen();
    StopMonitor();
    ReleaseTableLock();
  }
  std::FILE* stream = g_log_stream.exchange(nullptr, std::memory_order_relaxed);
  if (stream == nullptr) return;
  WriteLogFooter(stream);
  std::fclose(stream);
}

}  // namespace zorbelt

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  zorbelt::g_module_instance.store(instance, std::memory_order_relaxed);
  if (reason == DLL_PROCESS_ATTACH) {
    zorbelt::Dll_Process_Attach();
  } else if (reason == DLL_PROCESS_DETACH) {
    // A non-null reserved pointer means the process is ending, not just unloading us.
    zorbelt::Dll_Process_Detach(reserved != nullptr);
  }
  return TRUE;  // loading never fails on our account
}
