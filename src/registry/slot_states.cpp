// The transitions of a slot's state (the table is in slot_states.h), each under the table lock.
#include "slot_states.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "../platform/process_identity.h"
#include "table_lock.h"

namespace zorbelt {
namespace {

// Found at the first use, and again in a forked child (ForgetParentsSlots). Threads that race
// to find it store the same values.
std::atomic<bool> g_identity_known{false};
std::atomic<std::uint32_t> g_identity_pid{0};
std::atomic<std::uint64_t> g_identity_start{0};

platform::ProcessIdentity ThisProcess() {
  if (!g_identity_known.load(std::memory_order_acquire)) {
    const platform::ProcessIdentity found = platform::CurrentProcessIdentity();
    g_identity_pid.store(found.pid, std::memory_order_relaxed);
    g_identity_start.store(found.start, std::memory_order_relaxed);
    g_identity_known.store(true, std::memory_order_release);
    return found;
  }
  return {g_identity_pid.load(std::memory_order_relaxed),
          g_identity_start.load(std::memory_order_relaxed)};
}

// Whether this process stored the slot's handle.
bool SlotOwnedByThisProcess(const DeviceSlot& slot) {
  const platform::ProcessIdentity self = ThisProcess();
  return slot.owner_pid.load(std::memory_order_acquire) == self.pid &&
         slot.owner_start.load(std::memory_order_acquire) == self.start;
}

void SetSlotOwnerToThisProcess(DeviceSlot& slot) {
  const platform::ProcessIdentity self = ThisProcess();
  slot.owner_pid.store(self.pid, std::memory_order_release);
  slot.owner_start.store(self.start, std::memory_order_release);
}

void ClearSlotOwner(DeviceSlot& slot) {
  slot.owner_pid.store(0, std::memory_order_release);
  slot.owner_start.store(0, std::memory_order_release);
}

// A slot left open by a process that has ended.
bool HeldByDeadOpener(const DeviceSlot& slot) {
  return slot.owner_pid.load(std::memory_order_acquire) != 0 && !SlotOwnedByThisProcess(slot) &&
         !SlotHeldByLiveProcess(slot);
}

// An opened slot that this process, or an opener that has ended, held: open to others again.
void ReleaseOpenedSlot(DeviceSlot& slot) {
  ClearSlotOwner(slot);
  slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
}

// Copies `path` (at most 255 characters) into the slot's path field and fills the rest of the
// field with zero bytes: nothing of this process's memory reaches the shared table.
void StoreSlotPath(DeviceSlot& slot, const char* path) {
  std::size_t i = 0;
  for (; i < kDevicePathSize - 1 && path[i] != '\0'; ++i) slot.device_path[i] = path[i];
  for (; i < kDevicePathSize; ++i) slot.device_path[i] = '\0';
}

// The one walk for an arrival: up to the first slot that holds `path` in any state but
// DEV_NOT_EXIST, noting the first DEV_NOT_EXIST slot before it. Under the table lock.
ArrivalOutcome SearchForArrival(const DeviceTable& table, const char* path) {
  ArrivalOutcome found;
  for (unsigned i = 0; i < kSlotCount; ++i) {
    const DeviceSlot& slot = table.slots[i];
    if (slot.state.load(std::memory_order_acquire) == DEV_NOT_EXIST) {
      if (found.first_empty < 0) found.first_empty = static_cast<int>(i);
    } else if (std::strcmp(slot.device_path, path) == 0) {
      // Unopened, or opened: by the time a later process handles this same arrival, an open
      // may have followed the first handler's record. Recording it again would put one adapter
      // in two slots; a removal in between would have emptied the slot.
      found.existing = static_cast<int>(i);
      break;
    }
  }
  return found;
}

void CloseOwnHandle(unsigned index) {
  HANDLE handle = TakeSlotHandle(index);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

void ForgetParentsSlots() {
  g_identity_known.store(false);
  ForgetSlotHandles();
}

bool SlotHeldByLiveProcess(const DeviceSlot& slot) {
  if (slot.state.load(std::memory_order_acquire) != DEV_EXIST_OPENED) return false;
  platform::ProcessIdentity owner;
  owner.pid = slot.owner_pid.load(std::memory_order_acquire);
  owner.start = slot.owner_start.load(std::memory_order_acquire);
  if (owner.pid == 0) return false;
  if (SlotOwnedByThisProcess(slot)) return true;
  return platform::ProcessIsAlive(owner);
}

ArrivalOutcome SlotArrival(const char (&path)[kDevicePathSize]) {
  // One handler at a time, across processes: the first records the adapter, the later ones
  // find it.
  TableLockGuard lock;
  DeviceTable* table = Devices();
  if (table == nullptr) return ArrivalOutcome{};  // no table, no slot
  ArrivalOutcome outcome = SearchForArrival(*table, path);
  if (outcome.existing < 0 && outcome.first_empty >= 0) {
    DeviceSlot& slot = table->slots[outcome.first_empty];
    StoreSlotPath(slot, path);
    slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);  // after the path
    outcome.recorded = outcome.first_empty;
  }
  return outcome;
}

int SlotRemoval(const char (&path)[kDevicePathSize]) {
  TableLockGuard lock;
  DeviceTable* table = Devices();
  if (table == nullptr) return -1;
  // The slot that holds the adapter now, before one that an earlier removal left with the same
  // path: marking the stale one would leave the present one behind, to be recorded twice at the
  // next arrival. Without a present one, the first stale one (a second removal).
  int found = -1;
  int stale = -1;
  for (unsigned i = 0; i < kSlotCount && found < 0; ++i) {
    DeviceSlot& slot = table->slots[i];
    if (std::strcmp(slot.device_path, path) != 0) continue;
    if (slot.state.load(std::memory_order_acquire) != DEV_NOT_EXIST) {
      found = static_cast<int>(i);
    } else if (stale < 0) {
      stale = static_cast<int>(i);
    }
  }
  if (found < 0) found = stale;
  // Path and handle stay: the opener still closes its handle.
  if (found >= 0) table->slots[found].state.store(DEV_NOT_EXIST, std::memory_order_release);
  return found;
}

Claim ClaimSlotForOpen(DeviceIndex index, char (&path)[kDevicePathSize]) {
  TableLockGuard lock;
  DeviceTable* table = Devices();
  if (table == nullptr) return Claim::kNoTable;
  DeviceSlot& slot = table->slots[index];
  const std::uint8_t state = slot.state.load(std::memory_order_acquire);
  if (state == DEV_EXIST_OPENED) {
    if (SlotHeldByLiveProcess(slot)) return Claim::kHeld;
  } else if (state != DEV_EXIST_UNOPENED) {
    return Claim::kAbsent;  // DEV_NOT_EXIST, or what no state of ours is
  }
  for (std::size_t i = 0; i < kDevicePathSize; ++i) path[i] = slot.device_path[i];
  path[kDevicePathSize - 1] = '\0';
  SetSlotOwnerToThisProcess(slot);
  slot.state.store(DEV_EXIST_OPENED, std::memory_order_release);
  return state == DEV_EXIST_OPENED ? Claim::kTakenFromEnded : Claim::kClaimed;
}

bool SettleOpen(DeviceIndex index, HANDLE device) {
  TableLockGuard lock;
  DeviceTable* table = Devices();
  if (table == nullptr) return false;  // not after a claim: a table once had stays
  DeviceSlot& slot = table->slots[index];
  // Still ours unless an event took the slot away meanwhile (a removal, perhaps a new arrival).
  const bool claimed = SlotOwnedByThisProcess(slot) &&
                       slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED;
  if (claimed && device != INVALID_HANDLE_VALUE) {
    KeepSlotHandle(index, device);
    return true;
  }
  if (claimed) slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);
  if (SlotOwnedByThisProcess(slot)) ClearSlotOwner(slot);
  return false;
}

bool ReleaseSlot(DeviceIndex index, CloseScope scope) {
  bool opened = false;
  bool ours = false;
  {
    TableLockGuard lock;
    // Without the table there is no slot to give back; the handle is ours to close all the same.
    if (DeviceTable* table = Devices()) {
      DeviceSlot& slot = table->slots[index];
      opened = slot.state.load(std::memory_order_acquire) == DEV_EXIST_OPENED;
      ours = SlotOwnedByThisProcess(slot);
      if (opened && (ours || HeldByDeadOpener(slot))) {
        ReleaseOpenedSlot(slot);
      } else if (ours && scope == CloseScope::kAnyState) {
        ClearSlotOwner(slot);  // the adapter was unplugged while this process had it open
      }
    }
  }
  // Outside the lock: the handle is this process's own.
  if (scope == CloseScope::kAnyState || (opened && ours)) CloseOwnHandle(index);
  return opened;
}

}  // namespace zorbelt
