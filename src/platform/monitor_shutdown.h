// How the monitor thread starts and leaves when the library is unloaded from a process that
// goes on.
//
// Windows: the detach reason runs under the loader lock, which a thread needs to start, to end,
// and for several calls of its start-up (classes, resources). Two rules follow:
// - While the monitor starts up, the library holds an extra reference on its own module, taken
//   by the attach handler before the thread exists. An unload therefore cannot overtake the
//   start-up: a FreeLibrary that comes first only drops the application's reference, and the
//   module goes when the start-up hold is released. The thread releases it once it is in its
//   message loop, through a short thread that runs FreeLibrary (the system's code) for it, so that
//   a detach that follows runs on that thread and not on the monitor; a monitor that has no window
//   ends with FreeLibraryAndExitThread, which never returns into the module.
// - To end a running monitor, the detach handler posts it a private message; the window destroys
//   itself, the thread unregisters what it registered, signals an event and parks in an alertable
//   wait inside the system (SignalObjectAndWait, atomically, so no instruction of ours runs after
//   the signal); the handler waits for that event and queues ExitThread to it as an APC. The
//   thread ends in system code and never returns into the unmapped library.
// Pinning the module for good instead would keep the monitor calling an application callback
// whose own module may be gone.
// Host: the loader holds no such lock; an unload that comes before the thread started tells it
// not to start, the thread returns, and the handler joins it.
#pragma once

#include "win32.h"

namespace zorbelt::platform {

#ifdef _WIN32

// Taken by the attach handler: one more reference on the module that holds `address`.
inline HMODULE HoldModuleForStartUp(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(address),
                          &module)) {
    return nullptr;
  }
  return module;
}

// Called by the monitor thread once it is ready to run its loop. If the helper thread cannot be
// made, the hold stays: the library then stays loaded, which is safe.
inline void ReleaseStartUpHold(HMODULE module) {
  if (module == nullptr) return;
  HANDLE releaser = CreateThread(
      nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(&FreeLibrary)), module,
      0, nullptr);
  if (releaser != nullptr) CloseHandle(releaser);
}

// When no monitor thread could be started, nothing else will release the hold.
inline void DropStartUpHold(HMODULE module) {
  if (module != nullptr) FreeLibrary(module);
}

// The monitor's end when it has no loop to run: the hold goes with the thread.
inline void EndMonitorWithoutLoop(HMODULE module) {
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
}

// Called by the monitor thread as its very last act: signals `done` and never returns.
[[noreturn]] inline void ParkMonitorThread(HANDLE done) {
  // An event nobody sets, to wait on alertably. Its handle is never closed: the wait on it lasts
  // until the thread ends, and the process's handles go with the process.
  HANDLE park = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done != nullptr && park != nullptr) SignalObjectAndWait(done, park, INFINITE, TRUE);
  for (;;) SleepEx(INFINITE, TRUE);
}

// Called by the detach handler once the thread was asked to stop.
inline void AwaitMonitorEnd(HANDLE thread, HANDLE done) {
  WaitForSingleObject(done, INFINITE);
  // ExitThread is the system's: the APC runs no code of ours.
  QueueUserAPC(reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(&ExitThread)), thread, 0);
}

#else

inline HMODULE HoldModuleForStartUp(const void*) { return nullptr; }
inline void ReleaseStartUpHold(HMODULE) {}
inline void DropStartUpHold(HMODULE) {}
inline void EndMonitorWithoutLoop(HMODULE) {}

inline void ParkMonitorThread(HANDLE done) {
  if (done != nullptr) SetEvent(done);
}

inline void AwaitMonitorEnd(HANDLE thread, HANDLE) { WaitForSingleObject(thread, INFINITE); }

#endif

}  // namespace zorbelt::platform
