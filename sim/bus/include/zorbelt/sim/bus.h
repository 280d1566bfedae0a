// The simulated USB bus: the devices every process of one namespace sees (see namespace_segment.h
// for namespaces), the adapters' model state, who has each adapter open, and the faults of the
// system. Tests and the zorbelt-sim command drive it with these calls; the host stand-in reaches
// it through bus_device.h, and listening processes receive its events (bus_events.h).
//
// Devices are named by their instance identifier (for adapters: the serial number), unique on
// the bus and compared without regard to case. Interface paths are the ones Windows reports, in
// lower case: \\?\usb#vid_0483&pid_8001#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}.
//
// Plug and unplug send their events to every listening process and return when each live one
// has handled them. An adapter plugged in again comes back freshly powered (adapter_init: pipe,
// settings, buffer, FIFO, faults and request record cleared; the flash kept). Each plug or unplug
// makes the handles opened before it stale: their I/O fails with ERROR_DEVICE_NOT_CONNECTED.
//
// Calls that name a device return false when it does not exist (or the bus cannot be opened,
// with the reason on stderr).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "zorbelt/sim/bus_events.h"
#include "zorbelt/sim/faults.h"
#include "zorbelt/sim/request_log.h"
#include "zorbelt/sim/state.h"
#include "zorbelt/sim/usb_timing.h"

namespace zorbelt::sim {

inline constexpr uint32_t kBusMaxDevices = 32;    // devices the bus has ever seen, present or not
inline constexpr uint32_t kBusMaxAdapters = 16;   // of them adapters (each with its model state)
inline constexpr uint32_t kBusMaxInstance = 200;  // characters of an instance identifier
inline constexpr uint32_t kBusMaxSerial = 8;      // of an adapter's: all its serial field holds

// Whether this process could open the namespace's bus (if not, the reason went to stderr).
bool bus_available();

// The interface path of a device with this identity, as Windows reports it.
std::string bus_interface_path(uint16_t vid, uint16_t pid, const char* instance);

// Adapters (VID 0483, PID 8001). False, with the reason in `why`, when the adapter is already on
// the bus, the serial is empty, longer than 8 characters or holds '#', '\' or '/', or no room
// is left. When every record is taken, the device unplugged longest ago gives its record (for
// an adapter: its model, flash included) to the new one; only present devices fill the bus.
bool bus_plug(const char* serial, std::string* why = nullptr);
// The same, the adapter keeping the time of a USB bus of this speed (usb_timing.h).
bool bus_plug(const char* serial, UsbSpeed usb, std::string* why = nullptr);
// Any present device (an adapter in firmware-update mode included).
bool bus_unplug(const char* serial);
// A USB device that is not an adapter.
bool bus_plug_other(const char* instance, uint16_t vid, uint16_t pid, std::string* why = nullptr);

// Events without a device interface, as Windows sends them to top-level windows.
void bus_volume(bool arrival, uint32_t drive_mask);
void bus_port(bool arrival, const char* port_name);
void bus_nodes_changed();
// Waits until every live listener has handled every event sent so far (the firmware-update
// events, which an adapter's own I/O sends, do not wait on their own).
void bus_flush_events();

// Firmware update: the adapter left the bus (the model's 0x8F 0x23) and a device with PID DF11
// stands in its place. Bringing it back removes that device and plugs the adapter again, its
// serial, flash, faults and request record kept (adapter_return_from_dfu).
bool bus_in_dfu(const char* serial);
bool bus_return_from_dfu(const char* serial);

struct BusDevice {
  std::string instance;
  std::string path;  // current interface path (a DFU device's while in firmware update)
  uint16_t vid = 0;
  uint16_t pid = 0;
  bool adapter = false;
  bool present = false;
  uint64_t plug_order = 0;  // larger = plugged later
  uint32_t opens = 0;       // opens held by live processes
  uint32_t open_pid = 0;    // the process of the first of them
};
// Present devices in plug order (with `all`: absent ones too, after them).
std::vector<BusDevice> bus_list(bool all = false);

// Faults of the system. The next `count` opens of the device fail with `error`.
bool bus_refuse_next_open(const char* instance, uint32_t error, uint32_t count = 1);
// The next SetupDiGetClassDevsA fails (INVALID_HANDLE_VALUE, last error `error`).
void bus_fail_class_devs(uint32_t error);
// In the next device-information set, the detail call for member `member` fails with `error`:
// the size query (SetupDiGetDeviceInterfaceDetailA without a buffer) or the fill with one.
enum class DetailCall : uint8_t { SizeQuery = 1, Fill = 2 };
void bus_fail_interface_detail(uint32_t member, DetailCall call, uint32_t error);

// The adapter's model. A reset that fails: bus_push_fault(serial, fault_control_fail(31)).
bool bus_push_fault(const char* serial, const Fault& fault);
bool bus_clear_faults(const char* serial);
std::vector<RequestRecord> bus_requests(const char* serial);  // oldest first
bool bus_trigger_event(const char* serial);
bool bus_set_gpio_pattern(const char* serial, uint8_t pattern);
// Runs fn(AdapterState&) under the bus lock. Keep it short; it must not call the bus.
bool bus_with_adapter(const char* serial, void (*fn)(AdapterState& state, void* context),
                      void* context);
template <typename F>
bool with_adapter(const char* serial, F&& fn) {
  using Fn = std::remove_reference_t<F>;
  return bus_with_adapter(
      serial, [](AdapterState& s, void* c) { (*static_cast<Fn*>(c))(s); }, &fn);
}

// Forgets every device, open and fault of the namespace without sending events (listeners stay).
void bus_reset();
// Removes the namespace's shared memory (the bus, named objects, library sections). Processes
// that have it mapped keep using their copy; the next one to open it starts fresh.
void bus_remove_namespace();

// Monotonic time in nanoseconds, the clock the model is given.
uint64_t bus_now_ns();

}  // namespace zorbelt::sim
