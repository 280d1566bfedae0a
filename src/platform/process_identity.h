// Which process is which, in a way that survives process-ID reuse: the ID together with the
// process's start time. The device table records the opener of each slot this way.
#pragma once

#include <cstdint>

namespace zorbelt::platform {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // in the system's own unit; compared, never interpreted
};

// This process: its ID and its start time (0 when the system would not say).
ProcessIdentity CurrentProcessIdentity();

// False only when the process is known to be gone: no process has the ID, the one that has it
// started at another time, or it has exited. A process we may not look at counts as alive.
bool ProcessIsAlive(const ProcessIdentity& who);

}  // namespace zorbelt::platform
