// Playing the adapter model's fates over the virtual bus.
#include "adapter_model.h"

#include <algorithm>
#include <cstdio>

#include "vbus_client.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/protocol.h"

namespace zorbelt::wine {

namespace {

// A Win32 error as an NTSTATUS of the Win32 facility, which the system maps back to exactly that
// error for the requester.
int32_t status_of(uint32_t error) {
  // Only the low 16 bits of the error are kept: error 5 becomes 0xC0070005. Zero is handled apart
  // because 0xC0070000 would still read as a failure.
  return error == 0 ? VBUS_STATUS_SUCCESS : static_cast<int32_t>(0xC0070000u | (error & 0xFFFF));
}

std::string upper(const char* s) {
  std::string u;
  for (; *s; ++s) u += static_cast<char>(*s >= 'a' && *s <= 'z' ? *s - 32 : *s);
  return u;
}

// Something a read would take now: a queued reply or a data phase.
bool readable(const sim::AdapterState& s) {
  return s.pipe.reply_count > 0 || s.pipe.in != sim::InPhase::None;
}

sim::RequestKind model_kind(uint32_t kind) {
  switch (kind) {
    case VBUS_KIND_WRITE:
      return sim::RequestKind::Write;
    case VBUS_KIND_READ:
      return sim::RequestKind::Read;
    default:
      return sim::RequestKind::Control;
  }
}

}  // namespace

// Finds or creates the entry, and tries again to open the shared state on each call while it is
// closed. A caller that uses the state must therefore check is_open() first.
AdapterModel::Adapter& AdapterModel::adapter(const char* serial) {
  std::string key = upper(serial);
  auto [it, fresh] = adapters_.try_emplace(key);
  Adapter& a = it->second;
  if (fresh) a.serial = serial;
  if (!a.shared.is_open()) {
    if (DWORD error = a.shared.open(serial))
      std::fprintf(stderr, "host: no shared state for %s, error %lu\n", serial, error);
  }
  if (a.shared.is_open()) {
    // Plugged without sim_plug (e.g. the plug verb): start it fresh here.
    Locked s(a.shared);
    if (!sim::adapter_is_initialised(*s)) sim::adapter_init(*s, serial);
    if (usb_ != sim::UsbSpeed::Instant && sim::adapter_usb(*s) != usb_)
      sim::adapter_set_usb(*s, usb_);
  }
  return a;
}

// Looks the adapter up without creating it. *index is set only on success and holds good only
// until held next changes.
AdapterModel::Adapter* AdapterModel::holder_of(uint64_t id, const char* serial, size_t* index) {
  auto it = adapters_.find(upper(serial));
  if (it == adapters_.end()) return nullptr;
  auto& held = it->second.held;
  auto at = std::find_if(held.begin(), held.end(), [id](const Held& h) { return h.id == id; });
  if (at == held.end()) return nullptr;
  *index = static_cast<size_t>(at - held.begin());
  return &it->second;
}

void AdapterModel::request(Replier& out, const vbus_request& r, std::span<const uint8_t> input) {
  Adapter& a = adapter(r.serial);
  if (!a.shared.is_open()) {
    out.reply(r.id, VBUS_STATUS_DEVICE_NOT_CONNECTED, 0, {});
    return;
  }
  // Carries the result out of the lock's scope, since leave_bus() blocks on the PnP manager and
  // must not do so with the adapter locked.
  bool left = false;
  {
    Locked s(a.shared);
    const uint64_t now = sim_now_ns();
    const uint32_t length = r.kind == VBUS_KIND_WRITE ? r.in_length : r.out_length;
    const uint32_t code = r.kind == VBUS_KIND_CONTROL ? r.code : 0;
    const sim::Fate fate = sim::adapter_begin(
        *s, sim::Request{model_kind(r.kind), length, code,
                         r.kind == VBUS_KIND_WRITE ? input.data() : nullptr, 0, now});
    // Even a request answered at once is held first, because finish() works on an index into held.
    // The input is copied because a timed write needs it after this call.
    a.held.push_back(Held{r.id, fate, r.kind, code, r.out_length,
                          std::vector<uint8_t>(input.begin(), input.end())});
    Held& h = a.held.back();
    switch (fate.timing) {
      case sim::Timing::Now:
        // A read that would succeed but finds nothing is parked until serve_parked() takes it. One
        // fated to fail, or made in firmware-update mode, is answered now.
        if (r.kind == VBUS_KIND_READ && fate.error == 0 && !sim::adapter_in_dfu(*s) &&
            !readable(*s)) {
          h.parked = true;
        } else {
          left = finish(out, a, a.held.size() - 1);
        }
        break;
      case sim::Timing::After:
      case sim::Timing::At:
        h.due_ns = sim::fate_due_ns(fate, now);
        break;
      case sim::Timing::UntilCancel:
      case sim::Timing::LateAfterCancel:
        break;  // until the cancel notice
    }
  }
  if (left) leave_bus(a.serial);
}

// The entry is moved out and erased first, so serve_parked() cannot meet it again. Afterwards any
// index or reference into held may be stale.
bool AdapterModel::finish(Replier& out, Adapter& a, size_t i) {
  Held h = std::move(a.held[i]);
  a.held.erase(a.held.begin() + static_cast<long>(i));
  sim::AdapterState& s = a.shared.state();
  const uint64_t now = sim_now_ns();
  std::vector<uint8_t> data(h.kind == VBUS_KIND_WRITE ? 0 : h.out_length);
  sim::Completion c{};
  switch (h.kind) {
    case VBUS_KIND_WRITE:
      c = sim::adapter_write(s, h.fate, h.input.data(), static_cast<uint32_t>(h.input.size()), now);
      data.clear();
      break;
    case VBUS_KIND_READ:
      c = sim::adapter_read(s, h.fate, data.data(), h.out_length, now);
      // Cut to what the model delivered: 10 bytes read into a 64-byte buffer send 10, an error
      // sends none.
      data.resize(c.error ? 0 : std::min<size_t>(c.count, data.size()));
      break;
    default:
      c = sim::adapter_control(s, h.fate, h.code, data.data(), h.out_length, now);
      data.resize(c.error ? 0 : std::min<size_t>(c.count, data.size()));
      break;
  }
  out.reply(h.id, status_of(c.error), c.count, data);
  // A write or control may have given parked reads something to take. Reads skip this, which keeps
  // the recursion through serve_parked() one level deep.
  if (h.kind != VBUS_KIND_READ) serve_parked(out, a);
  return c.left_bus != 0;
}

void AdapterModel::serve_parked(Replier& out, Adapter& a) {
  sim::AdapterState& s = a.shared.state();
  for (size_t i = 0; i < a.held.size();) {
    // Readiness is checked again before each read, as the one just finished may have used up the
    // reply. Restarting at 0 is sound because each finish removes an entry.
    if (a.held[i].parked && (readable(s) || sim::adapter_in_dfu(s))) {
      finish(out, a, i);  // reads do not leave the bus, nor serve parked reads
      i = 0;
    } else {
      ++i;
    }
  }
}

void AdapterModel::cancelled(Replier& out, uint64_t id, const char* serial) {
  size_t i;
  Adapter* a = holder_of(id, serial, &i);
  if (!a) return;  // answered already
  Locked s(a->shared);
  Held& h = a->held[i];
  // A repeated notice must not push the due time back or reach the model twice.
  if (h.cancel_seen) return;
  h.cancel_seen = true;
  if (sim::adapter_cancel(*s, h.fate)) {
    // It finishes anyway, later; the requester waits for it.
    h.parked = false;
    // The delay counts from the cancel, not from the start of the request. It is widened before
    // the multiplication: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    h.due_ns = sim_now_ns() + uint64_t{h.fate.delay_ms} * 1'000'000;
    return;
  }
  out.reply(id, VBUS_STATUS_CANCELLED, 0, {});
  a->held.erase(a->held.begin() + static_cast<long>(i));
}

// Nothing is replied here, because the bus has ended the request already. The model is told and
// the entry dropped, so that tick() cannot complete it later.
void AdapterModel::aborted(Replier&, uint64_t id, const char* serial) {
  size_t i;
  Adapter* a = holder_of(id, serial, &i);
  if (!a) return;
  Locked s(a->shared);
  sim::adapter_abort(*s, a->held[i].fate, sim::kErrorDeviceNotConnected);
  a->held.erase(a->held.begin() + static_cast<long>(i));
}

void AdapterModel::arrived(Replier&, const char* serial) {
  adapter(serial);
}

void AdapterModel::removed(Replier&, const char* serial) {
  // The bus has ended the child's requests (ABORTED notices came first); the mapping stays, so
  // an adapter in firmware update keeps its state for its return.
  auto it = adapters_.find(upper(serial));
  if (it == adapters_.end() || !it->second.shared.is_open()) return;
  Locked s(it->second.shared);
  for (Held& h : it->second.held) sim::adapter_abort(*s, h.fate, sim::kErrorDeviceNotConnected);
  it->second.held.clear();
}

uint32_t AdapterModel::tick_in_ms() {
  uint64_t first = 0;
  for (auto& [key, a] : adapters_)
    for (const Held& h : a.held)
      if (h.due_ns && (!first || h.due_ns < first)) first = h.due_ns;
  if (!first) return kNoTick;
  const uint64_t now = sim_now_ns();
  // Rounded up so that the tick does not come early: 1,200,000 ns left gives 2 ms. An overdue
  // request gives 0.
  return first <= now ? 0 : static_cast<uint32_t>((first - now + 999'999) / 1'000'000);
}

void AdapterModel::tick(Replier& out) {
  std::vector<std::string> leaving;
  for (auto& [key, a] : adapters_) {
    if (!a.shared.is_open()) continue;
    Locked s(a.shared);
    for (size_t i = 0; i < a.held.size();) {
      // A due_ns of 0 marks parked reads and requests waiting for a cancel, which the clock must
      // not end. Requests due together finish in held order, not by due time.
      if (a.held[i].due_ns && a.held[i].due_ns <= sim_now_ns()) {
        if (finish(out, a, i)) leaving.push_back(a.serial);
        i = 0;
      } else {
        ++i;
      }
    }
  }
  for (const std::string& serial : leaving) leave_bus(serial);
}

void AdapterModel::leave_bus(const std::string& serial) {
  // Firmware update: the adapter goes and its firmware-update device comes, as on a real bus.
  // Both wait for the PnP manager, which does not need this thread.
  DWORD gone = bus_unplug(bus_, serial.c_str());
  // The plug is tried even when the unplug failed, and either error is only logged.
  DWORD came = bus_plug_product(bus_, serial.c_str(), sim::kProductIdDfu);
  if (gone || came)
    std::fprintf(stderr, "host: firmware-update swap of %s: unplug %lu, plug %lu\n", serial.c_str(),
                 gone, came);
}

}  // namespace zorbelt::wine
