// What every per-device export shares: its entry and exit lines, and the handle it sends on.
#pragma once

#include "../frame/last_error.h"
#include "../frame/trace_lines.h"
#include "../platform/win32.h"
#include "../registry/device_table.h"
#include "../transport/command_exchange.h"
#include "../transport/out_of_step.h"
#include "zorbelt.h"

namespace zorbelt {

// The handle this process opened for the slot; INVALID_HANDLE_VALUE when it holds none, so the
// first platform call fails as it does on a closed adapter. Callers check the index first: an
// index outside 0 to 9 makes no request at all.
inline HANDLE DeviceHandle(DeviceIndex index) {
  return SlotHandleForThisProcess(index);
}

// A slot's pipe that is out of step is refused (see RefuseOutOfStep); the table says whether its
// adapter is still there.
inline bool RefusePipe(DeviceIndex index) {
  return RefuseOutOfStep(index, SlotState(index) == DEV_NOT_EXIST);
}

// Stands for a pointer argument the call will not touch (its length is 0): given or not, fine.
inline constexpr char kUnusedArgument[] = "";

// A pointer argument of an export, named as the line that says it is missing names it.
struct PointerArgument {
  const void* pointer = kUnusedArgument;
  const char* name = "";
};

// The pointer arguments an export reads or fills, checked after its entry line and before
// anything else: whatever the index, one given as NULL fails the call at once.
struct Needs {
  const char* export_name = nullptr;
  PointerArgument arguments[2]{};

  // True, after the line naming the first argument given as NULL, with the code
  // ERROR_INVALID_PARAMETER.
  bool Missing() const {
    for (const PointerArgument& argument : arguments) {
      if (argument.pointer == nullptr) {
        LogTrace("%s: no %s given\n", export_name, argument.name);
        return !FailWith(ERROR_INVALID_PARAMETER);
      }
    }
    return false;
  }
};

// `pointer` when the call will touch it, kUnusedArgument when it will not.
inline const void* UsedIf(bool used, const void* pointer) {
  return used ? pointer : kUnusedArgument;
}

// True for an index of the table; false, with ERROR_BAD_UNIT (no adapter there), for one outside.
inline bool IndexInTable(DeviceIndex index) {
  return IsValidIndex(index) || FailWith(ERROR_BAD_UNIT);
}

// The frame of a per-device export that writes its exit line on every path: the entry line, the
// body only for pointer arguments all given and an index in the table (given this process's
// handle for the slot; an index outside 0 to 9 makes no request and gives 0), then the exit line,
// then the thread's last-error code: 0, or the cause that the failed check or body left.
template <typename Body>
uint8_t TracedDeviceCall(DeviceIndex index, const char* tag, Body body,
                         const Needs& needs = Needs()) {
  TraceCallScope scope;
  TraceDeviceEntry(index, tag);
  const uint8_t result =
      !needs.Missing() && IndexInTable(index) ? body(DeviceHandle(index)) : uint8_t{0};
  const DWORD code = CodeAfter(result != 0);
  TraceDeviceExit(index, tag);
  return ReturnWithCode(result, code);
}

// The pipe of a slot in the table, or none (after the line that says why, and with the code) when
// the index is outside the table or the slot is out of step: a call that gets none fails at once
// and sends nothing.
inline bool OpenPipe(DeviceIndex index, SlotPipe& pipe) {
  if (!IndexInTable(index) || RefusePipe(index)) return false;
  pipe = SlotPipe{index, DeviceHandle(index)};
  return true;
}

// TracedDeviceCall for the exports that exchange packets on the pipe: the body runs only on a
// pipe that is in step.
template <typename Body>
uint8_t TracedPipeCall(DeviceIndex index, const char* tag, Body body,
                       const Needs& needs = Needs()) {
  return TracedDeviceCall(
      index, tag,
      [&](HANDLE device) -> uint8_t {
        return RefusePipe(index) ? uint8_t{0} : body(SlotPipe{index, device});
      },
      needs);
}

}  // namespace zorbelt
