// The library's load and unload in a process: the handlers the entry point runs. The one place
// that joins the subsystems: the frame's log, the registry's monitor and adapters.
#pragma once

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

}  // namespace zorbelt
