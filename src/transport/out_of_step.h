// Whether a slot's pipe may be out of step with its adapter in this process: after an exchange
// that failed once something may have reached the adapter, a reply or a data phase may still be
// due, and the adapter could hand a later call a stale reply or take its packet as data. Until a
// reset (a reopen sends one), nothing more is sent on that pipe. Per process, like the handle.
#pragma once

#include "../platform/win32.h"
#include "zorbelt.h"

namespace zorbelt {

// Marks the slot, keeping `cause`, the code of the failure that marks it; traces the line that
// says so the first time.
void MarkOutOfStep(DeviceIndex index, DWORD cause);

// True (after tracing why and what brings it back) when the slot is out of step: the caller then
// fails at once, having sent nothing, with ZORBELT_ERROR_OUT_OF_STEP as the thread's last-error
// code, or ERROR_DEVICE_NOT_CONNECTED when the adapter has gone (a reset would not help then):
// the failure that marked it said so, or `slot_empty`, the caller's look at the slot, does.
bool RefuseOutOfStep(DeviceIndex index, bool slot_empty);

// Whether the slot is marked, without a trace.
bool IsOutOfStep(DeviceIndex index);

// A successful reset: the pipe starts afresh. Traces it when the slot was marked.
void BackInStep(DeviceIndex index);

}  // namespace zorbelt
