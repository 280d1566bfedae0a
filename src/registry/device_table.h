// The device table: ten slots that every process with the library loaded shares, the flag of the
// one-time enumeration, and the lookups other parts make on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "../frame/device_index.h"
#include "../platform/win32.h"
#include "zorbelt.h"

namespace zorbelt {

inline constexpr std::size_t kDevicePathSize = 256;  // at most 255 characters and the NUL
inline constexpr char kAdapterMatch[] = "VID_0483&PID_8001";

// One adapter's entry; what moves it from state to state is in slot_states.h. Shared memory is read
// by threads of several processes at once, so what is read without the table lock is atomic;
// lock-free atomics work across processes. The path is written and read under the table lock only
// (or before the state that publishes it).
//
// No handle lies here: any process can write this memory, so a handle read from it could be one
// that another process chose. Each process keeps its own handles (SlotHandleForThisProcess).
struct DeviceSlot {
  char device_path[kDevicePathSize]{};  // the path, then zero bytes only
  std::atomic<std::uint8_t> state{DEV_NOT_EXIST};
  // Which process holds the adapter open, so that no other one opens it. Zero when none.
  std::atomic<std::uint32_t> owner_pid{0};
  std::atomic<std::uint64_t> owner_start{0};
};

struct DeviceTable {
  DeviceSlot slots[kSlotCount];
  // Set by the first enumeration before it asks the system anything; never cleared.
  std::atomic<std::uint8_t> enumerated{0};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the table is shared between processes: its atomics must not hide a lock");

// The one table of this machine (Windows) or this namespace (host). Null when this process
// cannot have it (host: its segment cannot be opened or is not ours, as stderr said): the calls
// that need it then fail as they do on an empty table, and the next call tries again.
DeviceTable* Devices();

// The state of slot `index`; DEV_NOT_EXIST for an index outside 0 to 9.
std::uint8_t SlotState(DeviceIndex index);

// The handle a per-device call of THIS process uses for slot `index`: the one this process's open
// stored in its own memory, or INVALID_HANDLE_VALUE when the index is out of range or this
// process holds none for the slot. Calls made with it then fail as on a closed slot.
HANDLE SlotHandleForThisProcess(DeviceIndex index);
// Stores this process's handle for slot `index` (a valid index), after an open.
void KeepSlotHandle(unsigned index, HANDLE handle);
// Takes this process's handle for slot `index` away, for closing; INVALID_HANDLE_VALUE if none.
HANDLE TakeSlotHandle(unsigned index);

// In a forked child: the parent's handles are none of the child's (ForgetParentsSlots).
void ForgetSlotHandles();

}  // namespace zorbelt
