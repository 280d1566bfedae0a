// The open of one slot, shared by both open calls, with the claim that keeps two openers (of any
// process) off the same slot.
#pragma once

#include "device_table.h"

namespace zorbelt {

// Whether the open calls may open the slot: it is DEV_EXIST_UNOPENED, or DEV_EXIST_OPENED by a
// process that has ended (the system has closed that process's handle). Under the table lock.
bool SlotOpenable(const DeviceSlot& slot);

// How a slot was claimed: from no one, or from a process that ended while it held the slot open
// (perhaps in the middle of an exchange, leaving the adapter waiting for data or holding a reply).
enum class Claim : bool { Fresh, FromEndedHolder };

// Takes an openable slot for this process (state DEV_EXIST_OPENED, owner this process) and
// copies its path to `path`. Under the table lock.
Claim ClaimSlot(DeviceSlot& slot, char (&path)[kDevicePathSize]);

// Opens a claimed slot: traces it, closes a handle this process still held for the slot, checks
// the path, opens it and stores the outcome. True when this process now holds the slot's open
// handle. A failed open leaves the slot DEV_EXIST_UNOPENED, and the cause as the thread's
// last-error code (CreateFileA's; ERROR_DEVICE_NOT_CONNECTED when the adapter went meanwhile); a
// slot that an event changed meanwhile is left as the event left it. A slot taken from an ended
// holder, or one this process left out of step, gets the driver's reset on the new handle before
// it is used.
bool OpenClaimedSlot(DeviceIndex index, const char (&path)[kDevicePathSize], Claim claim);

}  // namespace zorbelt
