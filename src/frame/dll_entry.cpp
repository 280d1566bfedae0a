// The library's entry point, called by the loader with each reason.
#include "../platform/win32.h"
#include "lifecycle.h"
#include "process_state.h"
#include "../registry/monitor_thread.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  zorbelt::g_module_instance.store(instance, std::memory_order_relaxed);
  if (reason == DLL_PROCESS_ATTACH) {
    zorbelt::Dll_Process_Attach();
  } else if (reason == DLL_PROCESS_DETACH) {
    // A non-null reserved pointer means the process is ending, not just unloading us.
    zorbelt::Dll_Process_Detach(reserved != nullptr);
  } else if (reason == DLL_THREAD_ATTACH) {
    zorbelt::MonitorThreadAttached();  // the monitor's start-up, where the platform wants it
  }
  return TRUE;  // loading never fails on our account
}
