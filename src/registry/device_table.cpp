// The device table in the shared section, and the per-process view of its slots.
#include "device_table.h"

#include "../platform/shared_section.h"

namespace zorbelt {

// Constant-initialised, so the loader maps it as it is and no process's start-up rewrites it.
ZORBELT_SHARED_SECTION(DeviceTable, Devices, DeviceTable{})

namespace {
// This process's open handle of each slot, null for none; in the process's own memory.
std::atomic<HANDLE> g_slot_handles[kSlotCount]{};
}  // namespace

std::uint8_t SlotState(DeviceIndex index) {
  DeviceTable* table = IsValidIndex(index) ? Devices() : nullptr;
  if (table == nullptr) return DEV_NOT_EXIST;
  return table->slots[index].state.load(std::memory_order_acquire);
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

void ForgetSlotHandles() {
  for (std::atomic<HANDLE>& handle : g_slot_handles) handle.store(nullptr);
}

}  // namespace zorbelt
