// The library's entry point and its load handlers, Dll_Process_Attach and Dll_Process_Detach: the
// frame every other operation runs in.
#include "lifecycle.h"

#include "frame/process_log.h"
#include "frame/process_state.h"
#include "frame/trace_lines.h"
#include "frame/trace_log.h"
#include "platform/fork_child.h"
#include "platform/thread_slot.h"
#include "platform/win32.h"
#include "registry/device_close.h"
#include "registry/monitor.h"
#include "registry/notify_callback.h"
#include "registry/slot_states.h"
#include "registry/table_lock.h"

namespace zorbelt {
namespace {

// A forked child is a process of its own: none of the parent's handles, locks, monitor or
// identity.
void ForgetParentsState() {
  ForgetParentsSlots();
  ForgetParentsTableLock();
  ForgetParentsCallbackLock();
  ForgetParentsMonitor();
}

}  // namespace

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
    WriteLogLine(file, kEntryLine, "Dll_Process_Attach");
  }
  g_notify_callback.store(nullptr, std::memory_order_relaxed);
  platform::WhenForked(ForgetParentsState);
  StartMonitor();
  if (file != platform::kNoLogFile) WriteLogLine(file, kExitLine, "Dll_Process_Attach");
}

void Dll_Process_Detach(bool process_exiting) {
  // The entry line first: the monitor's own lines (its window's end) come after it.
  if (const platform::LogFile file = g_log_file.load(std::memory_order_relaxed);
      file != platform::kNoLogFile)
    WriteDetachEntry(file);
  if (!process_exiting) {
    // This process's handles live in the library's memory, which goes with it.
    CloseAdaptersLeftOpen();
    StopMonitor();
    ReleaseTableLock();
    ReleaseCallbackLock();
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
