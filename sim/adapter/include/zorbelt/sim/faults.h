// Scripted faults: a small per-adapter queue of how the next matching requests end, set by tests.
#pragma once

#include <cstdint>

namespace zorbelt::sim {

struct AdapterState;

// Which requests a queued fault waits for.
enum class FaultMatch : uint8_t { Any = 0, Write = 1, Read = 2, Control = 3 };

// When a request completes, as seen by the caller of WriteFile/ReadFile/DeviceIoControl.
enum class Timing : uint8_t {
  Now = 0,              // completes inside the call (the default)
  After = 1,            // pends, completes delay_ms after it was issued
  UntilCancel = 2,      // pends until cancelled, then ends aborted having moved nothing
  LateAfterCancel = 3,  // pends; a cancel does not stop it: it completes normally delay_ms later
  At = 4,               // pends until Fate::due_ns on the bus clock: the USB timing model's fate
};

// Fault.flags bits.
inline constexpr uint8_t kFaultLimitCount = 1;    // move at most max_count bytes
inline constexpr uint8_t kFaultReplaceClass = 2;  // first byte a read delivers becomes reply_class

// One scripted fault. A zero-filled Fault changes nothing: it matches any request and completes it
// at once. Fields combine: e.g. After + error gives a request that pends and then fails.
struct Fault {
  FaultMatch match;
  Timing timing;
  uint8_t flags;
  uint8_t reply_class;
  uint32_t delay_ms;
  uint32_t error;      // nonzero: the request ends with this Win32 error and moves nothing;
                       // with Timing::Now the call fails at once
  uint32_t max_count;  // with kFaultLimitCount: bytes moved at most (0 = none)
};
static_assert(sizeof(Fault) == 16);

inline constexpr uint32_t kFaultQueueSize = 16;

// Appends a fault; it applies to the next request that matches and no earlier queued fault takes.
// Returns false when the queue is full.
bool fault_push(AdapterState& s, const Fault& f);
void faults_clear(AdapterState& s);
uint32_t faults_queued(const AdapterState& s);

// The cases tests script most, by name.
constexpr Fault fault_pend(FaultMatch m, uint32_t delay_ms) {
  return Fault{m, Timing::After, 0, 0, delay_ms, 0, 0};
}
constexpr Fault fault_never(FaultMatch m) {
  return Fault{m, Timing::UntilCancel, 0, 0, 0, 0, 0};
}
constexpr Fault fault_late_after_cancel(FaultMatch m, uint32_t delay_ms) {
  return Fault{m, Timing::LateAfterCancel, 0, 0, delay_ms, 0, 0};
}
constexpr Fault fault_fail_now(FaultMatch m, uint32_t error) {
  return Fault{m, Timing::Now, 0, 0, 0, error, 0};
}
constexpr Fault fault_pend_then_fail(FaultMatch m, uint32_t delay_ms, uint32_t error) {
  return Fault{m, Timing::After, 0, 0, delay_ms, error, 0};
}
// A read (or write) that moves at most n bytes; n = 0 moves none. A reply or data phase that is cut
// short this way is over: the rest is not delivered later.
constexpr Fault fault_short(FaultMatch m, uint32_t n) {
  return Fault{m, Timing::Now, kFaultLimitCount, 0, 0, 0, n};
}
constexpr Fault fault_wrong_class(uint8_t cls) {
  return Fault{FaultMatch::Read, Timing::Now, kFaultReplaceClass, cls, 0, 0, 0};
}
// A reply that arrives delay_ms after the read was issued. If the caller gives up and cancels
// first, the reply was never taken off the pipe: the next read receives it.
constexpr Fault fault_late_reply(uint32_t delay_ms) {
  return fault_pend(FaultMatch::Read, delay_ms);
}
// A reply whose read pends until the caller gives up and cancels it: the reply stays on the pipe,
// as one that comes after the caller's time-out does. Unlike a reply due a fixed time later, it
// comes too late however long the caller's thread is held up before it starts to wait.
constexpr Fault fault_reply_after_give_up() {
  return fault_never(FaultMatch::Read);
}
constexpr Fault fault_control_fail(uint32_t error) {
  return fault_fail_now(FaultMatch::Control, error);
}

}  // namespace zorbelt::sim
