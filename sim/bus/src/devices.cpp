// The bus's devices: plug, unplug, firmware-update round trips, listing, faults of the system and
// the tests' access to each adapter's model.
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "bus_shared.h"
#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/namespace_segment.h"
#include "zorbelt/sim/protocol.h"

namespace zorbelt::sim {
namespace detail {

// Absent devices are found too, which lets a replugged device get its old record back. Names that
// differ only in case are the same device.
DeviceRecord* find_device(BusShared& b, const char* instance) {
  for (DeviceRecord& d : b.devices) {
    if (d.kind != DeviceKind::Free && strcasecmp(d.instance, instance) == 0) return &d;
  }
  return nullptr;
}

std::string device_path(const BusShared& b, const DeviceRecord& d) {
  // The record keeps the normal product ID. The path follows the model's mode, so code that
  // changes the mode must take the old path first.
  uint16_t pid = d.pid;
  if (d.kind == DeviceKind::Adapter && adapter_in_dfu(b.adapters[d.adapter_slot]))
    pid = kProductIdDfu;
  return bus_interface_path(d.vid, pid, d.instance);
}

namespace {

// '#' separates the parts of an interface path, so an instance holding one would make the path
// ambiguous. The range 0x21 to 0x7E also shuts out spaces and non-ASCII bytes. Null counts as
// empty.
bool valid_instance(const char* instance) {
  const size_t n = instance == nullptr ? 0 : std::strlen(instance);
  if (n == 0 || n > kBusMaxInstance) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(instance[i]);
    if (c < 0x21 || c > 0x7E || c == '#' || c == '\\' || c == '/') return false;
  }
  return true;
}

// The device is (again) on the bus as a new instance: older opens are stale.
void arrive(BusShared& b, DeviceRecord& d) {
  d.present = 1;
  d.generation += 1;
  d.plug_order = b.next_plug_order++;
  std::memset(d.opens, 0, sizeof d.opens);
}

// The record keeps its name, model slot and plug order, so the device can come back or be picked
// by oldest_absent().
void leave(DeviceRecord& d) {
  d.present = 0;
  d.generation += 1;
  std::memset(d.opens, 0, sizeof d.opens);
}

// The absent device plugged longest ago (of adapters only, with `adapters`): its record is
// given to a new device when the bus has no room left. An absent device holds no opens.
DeviceRecord* oldest_absent(BusShared& b, bool adapters) {
  DeviceRecord* oldest = nullptr;
  for (DeviceRecord& d : b.devices) {
    if (d.kind == DeviceKind::Free || d.present != 0) continue;
    if (adapters && d.kind != DeviceKind::Adapter) continue;
    if (oldest == nullptr || d.plug_order < oldest->plug_order) oldest = &d;
  }
  return oldest;
}

bool refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

// Finds or makes the record, prepares the model and posts the arrival, all under one lock, so no
// other process sees a half-plugged device. A refusal leaves the bus as it was.
bool plug(const char* instance, DeviceKind kind, uint16_t vid, uint16_t pid, UsbSpeed usb,
          std::string* why) {
  if (!valid_instance(instance))
    return refuse(why,
                  "an instance identifier is 1 to 200 printable characters without '#', "
                  "'\\' or '/'");
  if (kind == DeviceKind::Adapter && std::strlen(instance) > kBusMaxSerial)
    return refuse(why, "a serial number has at most 8 characters");
  uint32_t number = 0;
  {
    Locked guard;
    BusShared* b = guard.get();
    if (b == nullptr) return refuse(why, "the bus cannot be opened");
    DeviceRecord* d = find_device(*b, instance);
    if (d != nullptr && d->present != 0) return refuse(why, "it is on the bus already");
    if (d != nullptr && d->kind != kind)
      return refuse(why, "the name belongs to another kind of device");
    if (d == nullptr) {
      int slot = -1;
      if (kind == DeviceKind::Adapter) {
        // Absent adapters count as users of their slot as well: an unplugged adapter keeps its
        // model until its record is given away.
        bool used[kBusMaxAdapters] = {};
        for (const DeviceRecord& other : b->devices)
          if (other.kind == DeviceKind::Adapter) used[other.adapter_slot] = true;
        for (uint32_t i = 0; i < kBusMaxAdapters && slot < 0; ++i)
          if (!used[i]) slot = static_cast<int>(i);
        if (slot < 0) {
          // Every model is taken: the adapter unplugged longest ago gives up its own.
          d = oldest_absent(*b, true);
          if (d == nullptr)
            return refuse(why, "16 adapters are on the bus, the most it holds: unplug one");
          // Record and slot are taken over together. A new record with the same slot would leave
          // two adapters sharing one model.
          slot = d->adapter_slot;
        }
      }
      // Skipped when an adapter's record was already chosen above; otherwise takes the first free
      // record.
      for (DeviceRecord& free : b->devices) {
        if (d != nullptr) break;
        if (free.kind == DeviceKind::Free) d = &free;
      }
      // The record may come from either kind of device. If it was an adapter's, its old slot
      // becomes free with it, since the new device has its own slot or needs none.
      if (d == nullptr) d = oldest_absent(*b, false);
      if (d == nullptr)
        return refuse(why, "32 devices are on the bus, the most it holds: unplug one");
      // The generation must survive the wipe. If the old device left at 6, arrive() makes it 7,
      // and opens made on the old device cannot match the new one.
      const uint32_t generation = d->generation;
      std::memset(d, 0, sizeof *d);
      d->generation = generation;
      d->kind = kind;
      d->adapter_slot = static_cast<uint8_t>(slot < 0 ? 0 : slot);
      d->vid = vid;
      d->pid = pid;
      // The wipe above supplies the terminator: the name has at most kBusMaxInstance characters
      // and the array is one longer.
      std::strncpy(d->instance, instance, kBusMaxInstance);
    }
    // Runs on every plug, also when a known adapter returns to its old record. It must come before
    // the arrival is posted, because device_path() reads the model's mode.
    if (kind == DeviceKind::Adapter) {
      adapter_init(b->adapters[d->adapter_slot], instance);
      adapter_set_usb(b->adapters[d->adapter_slot], usb);
    }
    arrive(*b, *d);
    number = post_event(*b, interface_event(DeviceEventKind::Arrival, device_path(*b, *d)));
  }
  // Waits only after the lock is released. Listeners may call bus functions from their callbacks,
  // and those would block on the lock until this wait timed out.
  wait_handled(number);
  return true;
}

// `fn` runs with the lock held, so it must not call anything that locks the bus or waits for
// listeners. The device may be absent; an `fn` that needs it present checks for itself. False can
// mean no bus, a null or unknown name, or the answer of `fn`.
template <typename F>
bool with_device(const char* instance, F&& fn) {
  Locked guard;
  BusShared* b = guard.get();
  if (b == nullptr || instance == nullptr) return false;
  DeviceRecord* d = find_device(*b, instance);
  if (d == nullptr) return false;
  return fn(*b, *d);
}

// True means only that the adapter is known, plugged or not. What `fn` returns is dropped, so
// callers bring results out through captured variables.
template <typename F>
bool with_model(const char* serial, F&& fn) {
  return with_device(serial, [&](BusShared& b, DeviceRecord& d) {
    if (d.kind != DeviceKind::Adapter) return false;
    fn(b.adapters[d.adapter_slot]);
    return true;
  });
}

}  // namespace
}  // namespace detail

using namespace detail;

bool bus_available() {
  return bus() != nullptr;
}

std::string bus_interface_path(uint16_t vid, uint16_t pid, const char* instance) {
  char head[32];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", vid, pid);
  std::string path = head;
  for (const char* p = instance; *p != '\0'; ++p)
    path += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return path + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

uint64_t bus_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005. The monotonic clock does
  // not jump when the time of day is set.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool bus_plug(const char* serial, std::string* why) {
  return bus_plug(serial, UsbSpeed::Instant, why);
}

bool bus_plug(const char* serial, UsbSpeed usb, std::string* why) {
  return plug(serial, DeviceKind::Adapter, kVendorId, kProductIdAdapter, usb, why);
}

bool bus_plug_other(const char* instance, uint16_t vid, uint16_t pid, std::string* why) {
  // A device with these IDs would have an adapter's interface path but no model behind it.
  if (vid == kVendorId && (pid == kProductIdAdapter || pid == kProductIdDfu))
    return refuse(why, "those IDs are an adapter's: plug it as one");
  return plug(instance, DeviceKind::Other, vid, pid, UsbSpeed::Instant, why);
}

bool bus_unplug(const char* serial) {
  uint32_t number = 0;
  const bool found = with_device(serial, [&](BusShared& b, DeviceRecord& d) {
    if (d.present == 0) return false;
    // Names the device as it is known at this moment: under the update path if the adapter is in
    // firmware-update mode.
    const std::string path = device_path(b, d);
    leave(d);
    number = post_event(b, interface_event(DeviceEventKind::Removal, path));
    return true;
  });
  if (found) wait_handled(number);
  return found;
}

// False also for an unknown serial or a device that is no adapter. An absent adapter answers with
// the mode its model was left in.
bool bus_in_dfu(const char* serial) {
  bool in = false;
  with_model(serial, [&](AdapterState& s) { in = adapter_in_dfu(s); });
  return in;
}

bool bus_return_from_dfu(const char* serial) {
  uint32_t number = 0;
  const bool done = with_device(serial, [&](BusShared& b, DeviceRecord& d) {
    AdapterState& s = b.adapters[d.adapter_slot];
    // The kind is tested before the model is read: other devices carry slot 0, which may be some
    // adapter's model.
    if (d.kind != DeviceKind::Adapter || d.present == 0 || !adapter_in_dfu(s)) return false;
    // Must come before adapter_return_from_dfu(): device_path() depends on the mode, and
    // afterwards the removal would name the normal path instead of the update one.
    post_event(b, interface_event(DeviceEventKind::Removal, device_path(b, d)));
    adapter_return_from_dfu(s);
    arrive(b, d);
    number = post_event(b, interface_event(DeviceEventKind::Arrival, device_path(b, d)));
    return true;
  });
  // Waiting for the arrival covers the removal too, since it has the lower number and events are
  // handled in order.
  if (done) wait_handled(number);
  return done;
}

std::vector<BusDevice> bus_list(bool all) {
  std::vector<BusDevice> out;
  Locked guard;
  BusShared* b = guard.get();
  if (b == nullptr) return out;
  for (const DeviceRecord& d : b->devices) {
    if (d.kind == DeviceKind::Free || (!all && d.present == 0)) continue;
    BusDevice e;
    e.instance = d.instance;
    e.path = device_path(*b, d);
    e.vid = d.vid;
    e.pid = d.pid;
    if (d.kind == DeviceKind::Adapter && adapter_in_dfu(b->adapters[d.adapter_slot]))
      e.pid = kProductIdDfu;
    e.adapter = d.kind == DeviceKind::Adapter;
    e.present = d.present != 0;
    e.plug_order = d.plug_order;
    for (const OpenRecord& o : d.opens) {
      // Opens of dead processes are left out of the count but not cleared; bus_open() does that
      // when it next goes through the records.
      if (o.open_id == 0 || !process_alive(o.owner)) continue;
      // `open_pid` is the owner of the first live open; further opens only raise the count.
      if (e.opens++ == 0) e.open_pid = o.owner.pid;
    }
    out.push_back(e);
  }
  // Present devices come first, each group in plug order: an absent device of order 1 and present
  // ones of 5 and 3 come out as 3, 5, 1.
  std::stable_sort(out.begin(), out.end(), [](const BusDevice& x, const BusDevice& y) {
    if (x.present != y.present) return x.present;
    return x.plug_order < y.plug_order;
  });
  return out;
}

std::vector<std::string> bus_interface_paths(bool present_only) {
  std::vector<std::string> paths;
  for (const BusDevice& d : bus_list(!present_only)) paths.push_back(d.path);
  return paths;
}

// Replaces any earlier order, and a count of 0 cancels it. It stays in the record through an
// unplug and replug, until bus_open() uses it up or the record is wiped.
bool bus_refuse_next_open(const char* instance, uint32_t error, uint32_t count) {
  return with_device(instance, [&](BusShared&, DeviceRecord& d) {
    d.refuse_open_error = error;
    d.refuse_open_count = count;
    return true;
  });
}

// Stays set until bus_take_setup_faults() collects it; a second call before then replaces the
// first.
void bus_fail_class_devs(uint32_t error) {
  Locked guard;
  if (guard.get() != nullptr) guard.get()->setup.class_devs_error = error;
}

void bus_fail_interface_detail(uint32_t member, DetailCall call, uint32_t error) {
  Locked guard;
  if (BusShared* b = guard.get()) {
    b->setup.detail_member = member;
    b->setup.detail_call = static_cast<uint32_t>(call);
    b->setup.detail_error = error;
  }
}

// Reading uses the faults up, all under one lock, so two processes cannot both take the same one.
SetupFaultPlan bus_take_setup_faults() {
  SetupFaultPlan plan;
  Locked guard;
  if (BusShared* b = guard.get()) {
    plan.class_devs_error = b->setup.class_devs_error;
    plan.detail_member = b->setup.detail_member;
    plan.detail_call = static_cast<uint8_t>(b->setup.detail_call);
    plan.detail_error = b->setup.detail_error;
    // A failed class-devs call makes no set: the detail fault waits for the next one.
    if (plan.class_devs_error != 0) {
      // Cleared only in the returned plan. With both faults set, the first call gives the
      // class-devs error and the second gives the detail fault.
      plan.detail_call = 0;
      b->setup.class_devs_error = 0;
    } else {
      b->setup = SetupFaults{};
    }
  }
  return plan;
}

// False either when the adapter is unknown or when fault_push() does not accept the fault.
bool bus_push_fault(const char* serial, const Fault& fault) {
  bool pushed = false;
  with_model(serial, [&](AdapterState& s) { pushed = fault_push(s, fault); });
  return pushed;
}

bool bus_clear_faults(const char* serial) {
  return with_model(serial, [](AdapterState& s) { faults_clear(s); });
}

// Copies the records while the lock is held, so the result stays valid when the log changes later.
// An unknown serial gives an empty list, the same as an empty log.
std::vector<RequestRecord> bus_requests(const char* serial) {
  std::vector<RequestRecord> out;
  with_model(serial, [&](AdapterState& s) {
    for (uint32_t i = 0; i < request_log_size(s); ++i) out.push_back(*request_log_at(s, i));
  });
  return out;
}

bool bus_trigger_event(const char* serial) {
  bool captured = false;
  const bool found =
      with_model(serial, [&](AdapterState& s) { captured = trigger_event(s, bus_now_ns()); });
  return found && captured;
}

bool bus_set_gpio_pattern(const char* serial, uint8_t pattern) {
  return with_model(serial, [&](AdapterState& s) { gpio_set_pattern(s, pattern, bus_now_ns()); });
}

// `fn` runs with the bus locked: it must not call functions that lock the bus, and it holds up
// every process of the namespace until it returns. The model may be used only during the call.
bool bus_with_adapter(const char* serial, void (*fn)(AdapterState&, void*), void* context) {
  return with_model(serial, [&](AdapterState& s) { fn(s, context); });
}

// Sends no removal events and leaves listeners, the event ring and the ID counters alone. Handing
// back the adapters' pages needs a page-aligned start, which the alignas(4096) on `adapters`
// provides.
void bus_reset() {
  Locked guard;
  BusShared* b = guard.get();
  if (b == nullptr) return;
  for (DeviceRecord& d : b->devices) {
    const uint32_t generation = d.generation + 1;  // handles opened before stay stale
    std::memset(&d, 0, sizeof d);
    d.generation = generation;
  }
  // Hand the adapters' pages back: the next adapter plugged starts with an erased flash.
  madvise(b->adapters, sizeof b->adapters, MADV_REMOVE);
  b->setup = SetupFaults{};
}

// This process keeps its mapping, and bus() does not open another. Later calls here still act on
// the removed segment, while a process that opens the bus afterwards gets a new one.
void bus_remove_namespace() {
  segment_remove_namespace();
}

}  // namespace zorbelt::sim
