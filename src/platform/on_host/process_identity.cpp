// The host: process identities from the stand-in's view of the system's processes.
#include "../process_identity.h"

#include "process_info.h"

namespace zorbelt::platform {

ProcessIdentity CurrentProcessIdentity() {
  ProcessIdentity self;
  self.pid = zorbelt_host_current_process_id();
  zorbelt_host_process_start(self.pid, &self.start);
  return self;
}

bool ProcessIsAlive(const ProcessIdentity& who) {
  std::uint64_t start = 0;
  return zorbelt_host_process_start(who.pid, &start) && start == who.start;
}

}  // namespace zorbelt::platform
