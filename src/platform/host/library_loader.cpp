// Host stand-in for the Windows loader's calls into a library's entry point: built into the
// host library itself, so loading it (at program start or dlopen) runs the process-attach
// reason and unloading it (dlclose or process exit) the process-detach reason, as DllMain
// gets them on Windows.
#include <dlfcn.h>

#include "../win32.h"
#include "shared_memory.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE this_module() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&this_module), &info);
  return static_cast<HINSTANCE>(info.dli_fbase);
}

__attribute__((constructor)) void on_load() {
  DllMain(this_module(), DLL_PROCESS_ATTACH, nullptr);
}

// The host cannot tell dlclose from process exit here, so both come as an unload with a null
// reserved pointer: the library then ends its monitor, which is sound in both cases. Then, as the
// loader does, the module's shared sections go.
__attribute__((destructor)) void on_unload() {
  HINSTANCE module = this_module();
  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  zorbelt_host_unmap_module_sections(module);
}

}  // namespace
