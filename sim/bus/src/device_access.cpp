// Opens of bus devices by interface path with Windows' sharing rules, and the stand-in's access
// to an open adapter's model.
#include <cctype>
#include <cstring>

#include "bus_shared.h"
#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/protocol.h"

namespace zorbelt::sim {

using namespace detail;

namespace {

// "\\.\" and "\\?\" name the same device namespace; the rest compares without case.
bool same_path(const char* given, const std::string& path) {
  const size_t n = std::strlen(given);
  // The minimum of 4 keeps the prefix checks inside the string and `n - 4` from wrapping round.
  if (n != path.size() || n < 4) return false;
  if (given[0] != '\\' || given[1] != '\\' || (given[2] != '?' && given[2] != '.') ||
      given[3] != '\\')
    return false;
  return strncasecmp(given + 4, path.c_str() + 4, n - 4) == 0;
}

uint32_t shares_needed(uint32_t access) {
  return ((access & kAccessRead) ? kShareRead : 0) | ((access & kAccessWrite) ? kShareWrite : 0);
}

// Two opens can coexist when each one's sharing allows the other's access.
bool compatible(const OpenRecord& held, uint32_t access, uint32_t share) {
  // Example: a held open has read access and shares only read. A newcomer asking for read and
  // write needs kShareWrite from it, so the first half fails, whatever the newcomer itself shares.
  return (shares_needed(access) & ~held.share) == 0 && (shares_needed(held.access) & ~share) == 0;
}

}  // namespace

// Compares with the path each present device has now, so an adapter in firmware-update mode is
// found only under its update path. `out` is written only on success.
uint32_t bus_open(const char* path, uint32_t access, uint32_t share, BusOpen* out) {
  Locked guard;
  BusShared* b = guard.get();
  if (b == nullptr || path == nullptr) return kErrorFileNotFound;
  for (uint32_t i = 0; i < kBusMaxDevices; ++i) {
    DeviceRecord& d = b->devices[i];
    if (d.kind == DeviceKind::Free || d.present == 0 || !same_path(path, device_path(*b, d)))
      continue;
    // Ordered refusals come before the sharing check and are used up by each attempt: with a count
    // of 2 the next two opens fail with that error, whoever makes them.
    if (d.refuse_open_count > 0) {
      --d.refuse_open_count;
      return d.refuse_open_error;
    }
    OpenRecord* free = nullptr;
    // The loop goes on after finding a free record, since a later record may still hold an open
    // that conflicts.
    for (OpenRecord& o : d.opens) {
      if (o.open_id != 0 && !process_alive(o.owner)) o = OpenRecord{};  // its handle went with it
      if (o.open_id == 0) {
        if (free == nullptr) free = &o;
      } else if (!compatible(o, access, share)) {
        return kErrorSharingViolation;
      }
    }
    // With kMaxOpens compatible opens alive, a further one is answered as a sharing violation.
    if (free == nullptr) return kErrorSharingViolation;
    *free = OpenRecord{current_process(), b->next_open_id++, access, share};
    out->device = i;
    out->generation = d.generation;
    out->open_id = free->open_id;
    // False for an adapter in firmware-update mode, which makes bus_open_adapter() give null for
    // this open.
    out->adapter = d.kind == DeviceKind::Adapter && !adapter_in_dfu(b->adapters[d.adapter_slot]);
    return 0;
  }
  return kErrorFileNotFound;
}

void bus_close(const BusOpen& open) {
  Locked guard;
  BusShared* b = guard.get();
  if (b == nullptr || open.device >= kBusMaxDevices) return;
  // The generation need not be checked: IDs come from a counter that bus_reset() does not rewind,
  // and a replug clears the records, so a late close does not hit a newer open.
  for (OpenRecord& o : b->devices[open.device].opens)
    if (o.open_id == open.open_id) o = OpenRecord{};
}

// `ok` records whether the lock was taken, and the destructor unlocks only then. The mutex is not
// recursive: while a guard lives, this thread must not call functions that lock for themselves,
// such as bus_open_is_current().
BusGuard::BusGuard() : ok(bus() != nullptr) {
  if (ok) lock(*bus());
}

BusGuard::~BusGuard() {
  if (ok) unlock(*bus());
}

namespace {
// Example: opened at generation 5, the device is unplugged (6) and plugged again (7). It is
// present, but the open stays stale.
bool current(BusShared& b, const BusOpen& open) {
  if (open.device >= kBusMaxDevices) return false;
  const DeviceRecord& d = b.devices[open.device];
  return d.present != 0 && d.generation == open.generation;
}
}  // namespace

// Does not lock: the caller must hold the lock, as with BusGuard, for the check and for as long as
// it uses the pointer.
AdapterState* bus_open_adapter(const BusOpen& open) {
  BusShared* b = bus();
  if (b == nullptr || !open.adapter || !current(*b, open)) return nullptr;
  return &b->adapters[b->devices[open.device].adapter_slot];
}

// Unlike bus_open_adapter(), accepts a stale open, an absent device and firmware-update mode. A
// result does not mean that the open is still current. The caller holds the lock here too.
AdapterState* bus_open_adapter_any(const BusOpen& open) {
  BusShared* b = bus();
  if (b == nullptr || open.device >= kBusMaxDevices) return nullptr;
  const DeviceRecord& d = b->devices[open.device];
  if (d.kind != DeviceKind::Adapter) return nullptr;
  AdapterState& s = b->adapters[d.adapter_slot];
  return adapter_is_initialised(s) ? &s : nullptr;
}

// Called with the lock held, so it only posts its events and does not wait for listeners to handle
// them. `present` stays set: the device changes identity in place.
void bus_adapter_left(const BusOpen& open) {
  BusShared* b = bus();
  if (b == nullptr || !current(*b, open)) return;
  DeviceRecord& d = b->devices[open.device];
  AdapterState& s = b->adapters[d.adapter_slot];
  // The adapter's path, as the removal names it, is the one without firmware-update mode.
  post_event(
      *b, interface_event(DeviceEventKind::Removal, bus_interface_path(d.vid, d.pid, d.instance)));
  // Makes every open of the device stale, including the caller's own, so a second call with the
  // same `open` does nothing.
  d.generation += 1;
  d.plug_order = b->next_plug_order++;
  std::memset(d.opens, 0, sizeof d.opens);
  if (adapter_in_dfu(s))
    post_event(*b, interface_event(DeviceEventKind::Arrival, device_path(*b, d)));
}

bool bus_open_is_current(const BusOpen& open) {
  Locked guard;
  return guard.get() != nullptr && current(*guard.get(), open);
}

}  // namespace zorbelt::sim
