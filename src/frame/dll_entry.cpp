// The library's entry point, called by the loader with each reason.
#include "../platform/win32.h"
#include "lifecycle.h"
#include "process_state.h"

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
