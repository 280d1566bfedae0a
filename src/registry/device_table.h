// The device table: ten slots that every process with the library loaded shares, the flag of the
// one-time enumeration, and the lookups other parts make on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "../platform/process_identity.h"
#include "../platform/win32.h"
#include "zorbelt.h"

namespace zorbelt {

inline constexpr std::size_t kSlotCount = 10;
inline constexpr std::size_t kDevicePathSize = 256;  // at most 255 characters and the NUL
inline constexpr char kAdapterMatch[] = "VID_0483&PID_8001";

// One adapter's entry. Shared memory is read by threads of several processes at once, so what is
// read without the table lock is atomic; lock-free atomics work across processes. The path is
// written and read under the table lock only (or before the state that publishes it).
struct DeviceSlot {
  // The opener's file handle, all bits set for none. Kept as an integer: a HANDLE constant is
  // not a constant expression, and the table must be constant-initialised to stay shared.
  std::atomic<std::uintptr_t> handle{~std::uintptr_t{0}};
  char device_path[kDevicePathSize]{};
  std::atomic<std::uint8_t> state{DEV_NOT_EXIST};
  // Who stored the handle: a handle means something in that process only. Zero when none.
  std::atomic<std::uint32_t> owner_pid{0};
  std::atomic<std::uint64_t> owner_start{0};
};

struct DeviceTable {
  DeviceSlot slots[kSlotCount];
  // Set by the first enumeration before it asks the system anything; never cleared.
  std::atomic<std::uint8_t> enumerated{0};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the table is shared between processes: its atomics must not hide a lock");

// The one table of this machine (Windows) or this namespace (host).
DeviceTable& Devices();

inline bool IsValidIndex(unsigned index) {
  return index < kSlotCount;
}

// The state of slot `index`; DEV_NOT_EXIST for an index outside 0 to 9.
std::uint8_t SlotState(DeviceIndex index);

// The handle a per-device call of THIS process uses for slot `index`: the one stored by this
// process's open, or INVALID_HANDLE_VALUE when the index is out of range or another process (or
// nobody) opened the slot. Calls made with it in another process then fail as on a closed slot.
HANDLE SlotHandleForThisProcess(DeviceIndex index);

// Whether this process stored the slot's handle.
bool SlotOwnedByThisProcess(const DeviceSlot& slot);
// Whether the slot is held open by a process that still runs (this one or another).
bool SlotHeldByLiveProcess(const DeviceSlot& slot);

// Records this process as the slot's opener, or nobody. Called with the table lock held.
void SetSlotOwnerToThisProcess(DeviceSlot& slot);
void ClearSlotOwner(DeviceSlot& slot);

inline HANDLE HandleFromBits(std::uintptr_t bits) {
  return reinterpret_cast<HANDLE>(bits);
}
inline std::uintptr_t BitsFromHandle(HANDLE handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace zorbelt
