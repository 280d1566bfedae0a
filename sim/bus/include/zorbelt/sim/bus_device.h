// The bus as the host stand-in's device layer sees it: opening a device by interface path with
// the sharing rules, reaching an open adapter's model under the bus lock, and hearing removals
// so that pending requests can be failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorbelt/sim/bus_events.h"
#include "zorbelt/sim/state.h"

namespace zorbelt::sim {

// One open of a device. Stale once the device has left the bus since the open.
struct BusOpen {
  uint32_t device = 0;      // index on the bus
  uint32_t generation = 0;  // the device's plug generation at the open
  uint64_t open_id = 0;     // unique on the bus; 0 = none
  bool adapter = false;     // an adapter (a model behind it), not another device
};

// Win32 errors of opens the model does not know.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorSharingViolation = 32;

// Access and share bits, as CreateFileA takes them.
inline constexpr uint32_t kAccessRead = 0x80000000u;   // GENERIC_READ
inline constexpr uint32_t kAccessWrite = 0x40000000u;  // GENERIC_WRITE
inline constexpr uint32_t kShareRead = 1;              // FILE_SHARE_READ
inline constexpr uint32_t kShareWrite = 2;             // FILE_SHARE_WRITE

// Opens the present device whose interface path equals `path` (case ignored; "\\.\" taken as
// "\\?\"). Gives 0, or a Win32 error: 2 (no such device on the bus), 32 (a live process holds an
// open whose sharing excludes this one; opens of dead processes do not count), or the code of a
// refused open (bus_refuse_next_open).
uint32_t bus_open(const char* path, uint32_t access, uint32_t share, BusOpen* out);
// Releases the open (nothing if it is stale: the device's opens went when it left).
void bus_close(const BusOpen& open);

// Holds the bus lock for a scope. `ok` is false when the bus cannot be opened.
class BusGuard {
 public:
  BusGuard();
  ~BusGuard();
  BusGuard(const BusGuard&) = delete;
  BusGuard& operator=(const BusGuard&) = delete;
  bool ok;
};
// With a BusGuard held: the open's adapter model, or null when the open is stale or not of an
// adapter.
AdapterState* bus_open_adapter(const BusOpen& open);
// With a BusGuard held: the adapter the open was of, stale or not (to close out its requests in
// the model's record); null when it is not an adapter's.
AdapterState* bus_open_adapter_any(const BusOpen& open);
// With a BusGuard held: the open's adapter has just left the bus (a completion said left_bus).
// Posts the removal and the DFU device's arrival without waiting for the listeners.
void bus_adapter_left(const BusOpen& open);
// With or without the guard: whether the open is still of the device on the bus.
bool bus_open_is_current(const BusOpen& open);

// Called on this process's bus thread for every removal, before the listener's callback, so the
// stand-in can fail the requests pending on a device that left. Starts the bus thread.
using BusRemovalHook = void (*)(const DeviceEvent& event);
bool bus_set_removal_hook(BusRemovalHook hook);

// SetupDi: the interface paths of the devices, in plug order (present ones only, or every device
// the bus has seen), and the faults planned for the next device-information set, taken once.
std::vector<std::string> bus_interface_paths(bool present_only);
struct SetupFaultPlan {
  uint32_t class_devs_error = 0;  // nonzero: SetupDiGetClassDevsA fails with it
  uint32_t detail_member = 0;     // member whose detail call fails
  uint8_t detail_call = 0;        // 0 none, else a DetailCall
  uint32_t detail_error = 0;
};
SetupFaultPlan bus_take_setup_faults();

}  // namespace zorbelt::sim
