// A slot's states and the events that move it between them: the one place that writes a slot's
// state, path or opener. Each event below is one function, which takes the table lock for the
// whole of its transition; enumeration, device events, open and close call only these.
//
// event \ state  | DEV_NOT_EXIST          | DEV_EXIST_UNOPENED     | DEV_EXIST_OPENED
// ---------------+------------------------+------------------------+------------------------
// arrival (path) | the walk's first such  | same path: found,      | same path: found,
//                | slot: UNOPENED, the    | unchanged              | unchanged
//                | path stored            |                        |
// removal (path) | holds the path, none   | same path: NOT_EXIST   | same path: NOT_EXIST;
//                | present does: stays,   |                        | opener and its handle
//                | told again             |                        | stay
// claim for open | -                      | OPENED, opener us      | opener has ended:
//                |                        |                        | opener us (its pipe to
//                |                        |                        | be reset); else -
// settle the     | claim lost: nothing    | claim lost: nothing    | ours: handle kept, or
// open           | (handle closed)        | (handle closed)        | UNOPENED if it failed
// release (a     | opener us: cleared     | nothing ("has close"   | ours or opener ended:
// close)         | (by index only)        | by number)             | UNOPENED; else nothing
//
// An arrival's walk goes from slot 0 up and stops at the first slot that holds the same path in
// any state but NOT_EXIST; the first NOT_EXIST slot before it is where a new adapter goes. A
// slot's path is written before its state, so that whoever reads UNOPENED finds the whole path.
// Opener: the process that holds the adapter open (SlotOwnedByThisProcess and friends). Each
// process keeps its handles in its own memory (device_table.h); a release closes this process's
// handle of the slot: by index whatever the state, by number only for a slot it had open.
#pragma once

#include "device_table.h"

namespace zorbelt {

// What an arrival found: the first empty slot its walk passed (-1: none), the slot that already
// holds the path (-1: none), and the slot it recorded the adapter in (-1: none, because the
// path was there already or no slot was empty).
struct ArrivalOutcome {
  int first_empty = -1;
  int existing = -1;
  int recorded = -1;
};

// An adapter at `path` (upper case) is present: recorded in the first empty slot unless a slot
// holds it already. For the device events and the enumeration alike. Without a table, nothing.
ArrivalOutcome SlotArrival(const char (&path)[kDevicePathSize]);

// The device at `path` (upper case) is gone: the slot that holds it now, or else the first one
// an earlier removal left with that path, becomes NOT_EXIST. Its index, or -1 when no slot holds
// the path.
int SlotRemoval(const char (&path)[kDevicePathSize]);

// What a claim for open found.
enum class Claim {
  kClaimed,         // UNOPENED: the slot is this process's to open now
  kTakenFromEnded,  // OPENED by a process that ended, perhaps in the middle of an exchange
                    // (the adapter may wait for data or hold a reply): this process's now
  kAbsent,          // no adapter in it (NOT_EXIST)
  kHeld,            // OPENED by a process that still runs (this one or another)
  kNoTable,         // the table could not be had: the thread's last-error code says why
};

// Whether the claim made the slot this process's to open.
inline bool Claimed(Claim claim) {
  return claim == Claim::kClaimed || claim == Claim::kTakenFromEnded;
}

// Takes slot `index` for an open by this process when it may be opened (UNOPENED, or OPENED by a
// process that has ended): OPENED with this process as opener, its path copied to `path`.
// Otherwise the slot is unchanged, and the result says why.
Claim ClaimSlotForOpen(DeviceIndex index, char (&path)[kDevicePathSize]);

// After the open of a claimed slot: true when the claim still stands and `device` is a handle,
// which this process then keeps for the slot. Otherwise the claim is given back (a failed open
// leaves the slot UNOPENED; one that an event changed meanwhile stays as the event left it) and
// the caller closes `device`.
bool SettleOpen(DeviceIndex index, HANDLE device);

// Which close: Zorbelt_CloseDevice acts on a slot in any state; Zorbelt_CloseDeviceByNumber only
// on an opened one.
enum class CloseScope { kAnyState, kOpenedOnly };

// A close of slot `index` by this process: an opened slot that this process or an opener that has
// ended held becomes UNOPENED, and this process's handle of it is closed (see the table). True
// when the slot was OPENED.
bool ReleaseSlot(DeviceIndex index, CloseScope scope);

// Whether the slot is held open by a process that still runs (this one or another).
bool SlotHeldByLiveProcess(const DeviceSlot& slot);

// In a forked child: the child is another opener than its parent, and the parent's handles are
// none of its own.
void ForgetParentsSlots();

}  // namespace zorbelt
