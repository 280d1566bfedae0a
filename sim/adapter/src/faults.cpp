// The scripted-fault queue: faults wait in order; each request takes the first that matches it.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim {

bool fault_push(AdapterState& s, const Fault& f) {
  // A full queue refuses the new fault and keeps those already waiting.
  if (s.faults.count == kFaultQueueSize) return false;
  s.faults.items[s.faults.count++] = f;
  return true;
}

void faults_clear(AdapterState& s) {
  s.faults.count = 0;
}
uint32_t faults_queued(const AdapterState& s) {
  return s.faults.count;
}

}  // namespace zorbelt::sim

namespace zorbelt::sim::detail {

namespace {

bool matches(FaultMatch m, RequestKind k) {
  switch (m) {
    case FaultMatch::Any:
      return true;
    case FaultMatch::Write:
      return k == RequestKind::Write;
    case FaultMatch::Read:
      return k == RequestKind::Read;
    case FaultMatch::Control:
      return k == RequestKind::Control;
  }
  return false;
}

}  // namespace

// Faults that do not match stay queued in place. With Read, Write, Any waiting, a write request
// takes the second and leaves Read, Any.
Fault fault_pop(AdapterState& s, RequestKind kind, bool* found) {
  FaultQueue& q = s.faults;
  for (uint32_t i = 0; i < q.count; ++i) {
    if (!matches(q.items[i].match, kind)) continue;
    const Fault f = q.items[i];
    // Closes the gap while keeping the order; the ranges overlap, hence memmove. For the last item
    // the size is zero.
    std::memmove(&q.items[i], &q.items[i + 1], (q.count - i - 1) * sizeof(Fault));
    --q.count;
    *found = true;
    return f;
  }
  *found = false;
  // This default Fault carries no meaning; callers must test found first.
  return Fault{};
}

}  // namespace zorbelt::sim::detail
