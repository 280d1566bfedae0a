// The device table in the shared section, and the per-process view of its slots.
#include "device_table.h"

#include "../platform/shared_section.h"

namespace zorbelt {

// Constant-initialised, so the loader maps it as it is and no process's start-up rewrites it.
ZORBELT_SHARED_SECTION(DeviceTable, Devices, DeviceTable{})

namespace {
// Found at the first use, and again in a forked child (ForgetParentsSlots).
std::atomic<bool> g_identity_known{false};
platform::ProcessIdentity g_identity;

const platform::ProcessIdentity& ThisProcess() {
  if (!g_identity_known.load(std::memory_order_acquire)) {
    // Threads that race here find the same values.
    g_identity = platform::CurrentProcessIdentity();
    g_identity_known.store(true, std::memory_order_release);
  }
  return g_identity;
}

// This process's open handle of each slot, null for none; in the process's own memory.
std::atomic<HANDLE> g_slot_handles[kSlotCount]{};
}  // namespace

std::uint8_t SlotState(DeviceIndex index) {
  DeviceTable* table = IsValidIndex(index) ? Devices() : nullptr;
  if (table == nullptr) return DEV_NOT_EXIST;
  return table->slots[index].state.load(std::memory_order_acquire);
}

bool SlotOwnedByThisProcess(const DeviceSlot& slot) {
  const platform::ProcessIdentity& self = ThisProcess();
  return slot.owner_pid.load(std::memory_order_acquire) == self.pid &&
         slot.owner_start.load(std::memory_order_acquire) == self.start;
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

HANDLE SlotHandleForThisProcess(DeviceIndex index) {
  if (!IsValidIndex(index)) return INVALID_HANDLE_VALUE;
  HANDLE handle = g_slot_handles[index].load(std::memory_order_acquire);
  return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

void KeepSlotHandle(unsigned index, HANDLE handle) {
  g_slot_handles[index].store(handle, std::memory_order_release);
}

HANDLE TakeSlotHandle(unsigned index) {
  HANDLE handle = g_slot_handles[index].exchange(nullptr, std::memory_order_acq_rel);
  return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

void ForgetParentsSlots() {
  g_identity_known.store(false);
  for (std::atomic<HANDLE>& handle : g_slot_handles) handle.store(nullptr);
}

void StoreSlotPath(DeviceSlot& slot, const char* path) {
  std::size_t i = 0;
  for (; i < kDevicePathSize - 1 && path[i] != '\0'; ++i) slot.device_path[i] = path[i];
  for (; i < kDevicePathSize; ++i) slot.device_path[i] = '\0';
}

void SetSlotOwnerToThisProcess(DeviceSlot& slot) {
  const platform::ProcessIdentity& self = ThisProcess();
  slot.owner_pid.store(self.pid, std::memory_order_release);
  slot.owner_start.store(self.start, std::memory_order_release);
}

void ClearSlotOwner(DeviceSlot& slot) {
  slot.owner_pid.store(0, std::memory_order_release);
  slot.owner_start.store(0, std::memory_order_release);
}

}  // namespace zorbelt
