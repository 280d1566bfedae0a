// Which process is which, in a way that survives process-ID reuse: the ID together with the
// process's start time. The device table records the opener of each slot this way.
#pragma once

#include <cstdint>

#include "win32.h"
#ifndef _WIN32
#include "host/process_info.h"
#endif

namespace zorbelt::platform {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // in the system's own unit; compared, never interpreted
};

#ifdef _WIN32

inline bool QueryProcessStart(HANDLE process, std::uint64_t* start) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  *start = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  return true;
}

inline ProcessIdentity CurrentProcessIdentity() {
  ProcessIdentity self;
  self.pid = GetCurrentProcessId();
  QueryProcessStart(GetCurrentProcess(), &self.start);
  return self;
}

// False only when the process is known to be gone: no process has the ID, the one that has it
// started at another time, or it has exited. A process we may not look at counts as alive.
inline bool ProcessIsAlive(const ProcessIdentity& who) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, who.pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  std::uint64_t start = 0;
  DWORD code = 0;
  const bool same = QueryProcessStart(process, &start) && start == who.start;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return same && running;
}

#else

inline ProcessIdentity CurrentProcessIdentity() {
  ProcessIdentity self;
  self.pid = zorbelt_host_current_process_id();
  zorbelt_host_process_start(self.pid, &self.start);
  return self;
}

inline bool ProcessIsAlive(const ProcessIdentity& who) {
  std::uint64_t start = 0;
  return zorbelt_host_process_start(who.pid, &start) && start == who.start;
}

#endif

}  // namespace zorbelt::platform
