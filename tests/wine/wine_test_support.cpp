// Helpers of the Windows tests.
#include "wine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorbelt::test {

namespace {
// Works depth first, because RemoveDirectoryA takes only an empty directory. Failures are ignored,
// and a path that doesn't exist is simply left alone.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      // Following these two entries would recurse into the same directory or climb into its
      // parent.
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(find, &entry));
    // An open search keeps the directory in use, so it ends before the removal below.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}
}  // namespace

// Needs a running test, whose names go into the path; the process ID keeps concurrent runs apart.
// The old directory is copied out before the buffer is reused.
ScratchDirectory::ScratchDirectory() {
  char buffer[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, buffer);
  previous_ = buffer;
  GetTempPathA(MAX_PATH, buffer);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = std::string(buffer) + "zorbelt-" + std::to_string(GetCurrentProcessId()) + "-" +
          info->test_suite_name() + "-" + info->name();
  // Process IDs are reused, so an earlier run may have left a directory of this name.
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
  SetCurrentDirectoryA(path_.c_str());
}

ScratchDirectory::~ScratchDirectory() {
  // Windows won't remove a process's current directory, so step out of it first.
  SetCurrentDirectoryA(previous_.c_str());
  RemoveTree(path_);
}

// Binary mode keeps CR LF pairs as they are. A file that can't be opened gives an empty string,
// just like an empty file.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads the export table from the loaded image, where each relative address is simply added to the
// module's base.
std::vector<std::string> ExportedNames(HMODULE module) {
  auto* base = reinterpret_cast<const unsigned char*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::vector<std::string> names;
  if (entry.VirtualAddress == 0) return names;
  auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  auto* name_offsets = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    names.emplace_back(reinterpret_cast<const char*>(base + name_offsets[i]));
  }
  // Functions exported by ordinal only would not show among the names: count them as well.
  if (directory->NumberOfFunctions != directory->NumberOfNames) names.emplace_back("<by ordinal>");
  return names;
}

// Another process may have a window of the same class and title, so the search resumes after each
// match until the process ID fits.
HWND FindMonitorWindow() {
  for (HWND window = nullptr;;) {
    window = FindWindowExA(nullptr, window, "HideWin", "The hide window");
    if (window == nullptr) return nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) return window;
  }
}

HWND WaitForMonitorWindow(DWORD limit_ms) {
  for (DWORD waited = 0; waited < limit_ms; waited += 5) {
    if (HWND window = FindMonitorWindow()) {
      // This returns once the window's own thread has handled the message, so the caller gets a
      // window whose thread is already taking messages.
      SendMessageA(window, WM_NULL, 0, 0);
      return window;
    }
    Sleep(5);
  }
  return nullptr;
}

// Polls for about 30 seconds at most; the last look decides the result, however the loop ended.
bool WaitUntilLibraryUnloaded() {
  for (int i = 0; i < 3000 && GetModuleHandleA("Zorbelt.dll") != nullptr; ++i) Sleep(10);
  return GetModuleHandleA("Zorbelt.dll") == nullptr;
}

// The caller must close the returned process handle; null means the child didn't start. The
// argument goes in unquoted, so a space would split it.
HANDLE StartChild(const std::string& argument, const std::string& directory) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string command = std::string("\"") + exe + "\" " + argument;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace zorbelt::test
