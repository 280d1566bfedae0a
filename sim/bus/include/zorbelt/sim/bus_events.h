// Device events of the simulated USB bus, as every listening process receives them: what the
// stand-in turns into WM_DEVICECHANGE for its windows.
//
// Delivery: bus_listen() starts a thread of the bus in this process that calls the callback for
// each event of the namespace, one at a time, in the order they happened on the bus. Events that
// happened before bus_listen() are not delivered. A plug or unplug returns only when every live
// listening process has returned from its callback for that event (as SendMessage-style broadcast
// does), so after bus_plug() the listeners have seen the arrival.
#pragma once

#include <cstdint>

namespace zorbelt::sim {

enum class DeviceEventKind : uint8_t {
  Arrival = 0,       // DBT_DEVICEARRIVAL
  Removal = 1,       // DBT_DEVICEREMOVECOMPLETE
  NodesChanged = 2,  // DBT_DEVNODES_CHANGED: no record, `cls` and `name` mean nothing
};

enum class DeviceClass : uint8_t {
  Interface = 0,  // DBT_DEVTYP_DEVICEINTERFACE: `name` is the interface path, lower case
  Volume = 1,     // DBT_DEVTYP_VOLUME: `volume_mask` has a bit per drive letter (bit 0 = A:)
  Port = 2,       // DBT_DEVTYP_PORT: `name` is the port name, e.g. "COM7"
};

inline constexpr uint32_t kDeviceEventNameSize = 260;

struct DeviceEvent {
  DeviceEventKind kind;
  DeviceClass cls;
  char name[kDeviceEventNameSize];  // zero-terminated; empty for volumes and NodesChanged
  uint32_t volume_mask;             // volumes only
};

// Called on the bus thread of this process. It may call any bus function, including plug and
// unplug (they then do not wait for this process's own callback).
using DeviceEventCallback = void (*)(const DeviceEvent& event, void* context);

// Makes this process a listener: one callback per process; a second call replaces the first.
// False when the bus of the namespace cannot be opened (the reason goes to stderr).
bool bus_listen(DeviceEventCallback callback, void* context);
// Ends this process's listening. When it returns the callback is not running and is not called
// again (called from inside the callback: not called again after that call returns). It waits for
// a callback under way: do not call it holding anything that callback waits for.
void bus_unlisten();

}  // namespace zorbelt::sim
