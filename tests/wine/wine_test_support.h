// What the Windows tests share: a fresh working directory per test (the library writes its log to
// the current directory), reading files, and the names in a loaded module's export table.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zorbelt::test {

// Makes an empty directory under the temporary folder, named after the running test, and makes it
// the current directory; the previous one comes back when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// The names in the export directory of a module that is loaded in this process.
std::vector<std::string> ExportedNames(HMODULE module);

// This process's monitor window (other processes on the desktop have theirs), or null.
HWND FindMonitorWindow();
// Waits for the library's monitor to be in its message loop, up to `limit_ms`: the monitor starts
// on its own thread, and its window can be found before its creation, with the enumeration
// inside, has ended. A message sent to it is handled only once the loop runs. Null at the limit.
HWND WaitForMonitorWindow(DWORD limit_ms = 10000);

// Waits until Zorbelt.dll is gone from this process after the last FreeLibrary: the library
// holds its own module while its monitor starts up, so the module, and with it the end of the
// log, may go a moment after that call. False if it stayed loaded.
bool WaitUntilLibraryUnloaded();

// Starts this program again with `argument` (after its own path) in `directory`: the child's
// process handle, which the caller closes, or null if it did not start.
HANDLE StartChild(const std::string& argument, const std::string& directory);

// GetProcAddress with the function's own type (null if the module has no such export).
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace zorbelt::test
