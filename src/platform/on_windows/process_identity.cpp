// Windows: process identities from the process's creation time.
#include "../process_identity.h"

#include "../win32.h"

namespace zorbelt::platform {
namespace {

// Identifies a process by its ID and creation time, the latter read as one 64-bit number: a high
// half of 1 and a low half of 2 give 0x100000002. When the query fails `*start` is left alone.
bool QueryProcessStart(HANDLE process, std::uint64_t* start) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  *start = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  return true;
}

}  // namespace

ProcessIdentity CurrentProcessIdentity() {
  ProcessIdentity self;
  self.pid = GetCurrentProcessId();
  QueryProcessStart(GetCurrentProcess(), &self.start);
  return self;
}

bool ProcessIsAlive(const ProcessIdentity& who) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, who.pid);
  // Access denied still shows that some process has this ID; any other failure counts as gone.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  std::uint64_t start = 0;
  DWORD code = 0;
  const bool same = QueryProcessStart(process, &start) && start == who.start;
  // An ended process can still be opened while someone holds a handle to it, so a matching start
  // time is not enough.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return same && running;
}

}  // namespace zorbelt::platform
