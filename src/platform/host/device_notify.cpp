// Host stand-in: device-notification registrations, and the delivery of the simulated bus's
// events to this process's windows as WM_DEVICECHANGE.
//
// The bus calls us on its own thread and waits for us; we hand each event to a delivery thread
// of our own, which sends the messages one window after the other and waits for each, as the
// system's broadcast does. The bus's thread waits for that only as long as the patience allows,
// so a process whose window thread is stuck holds up neither the bus nor any other process.
#include "device_notify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "fork_fresh.h"
#include "window_state.h"
#include "zorbelt/sim/bus_events.h"

namespace {

using zorbelt::sim::DeviceClass;
using zorbelt::sim::DeviceEvent;
using zorbelt::sim::DeviceEventKind;

struct Registration {
  HDEVNOTIFY handle;
  HWND window;
  GUID interface_class;
  bool all_classes;
};

struct Delivery {
  std::mutex listen_mutex;  // held while the bus is asked to listen; before `mutex`
  bool listening = false;   // guarded by listen_mutex
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> thread_running{false};  // set by the delivery thread itself, once it runs
  std::deque<DeviceEvent> pending;          // the front one is being delivered
  std::uint64_t received = 0;               // events handed over so far
  std::atomic<std::uint64_t> delivered{0};  // of them, handled by every window concerned
  // Threads waiting for delivery; woken through their own queues, where they also handle what
  // is sent to their windows meanwhile.
  std::vector<std::shared_ptr<zorbelt::host::ThreadQueue>> waiters;
  std::uint64_t stalled_at = ~std::uint64_t{0};  // `delivered` when a wait last ran out
  DWORD patience = 5000;
  std::vector<Registration> registrations;
  std::uintptr_t next_handle = 0x20001;  // odd: never a kernel handle or a window
};

// A child forked without exec has no delivery thread, listens to nothing yet and has none of
// the parent's windows (see window_state.cpp): it starts afresh.
Delivery& delivery() {
  return zorbelt::host::ForkFresh<Delivery>(
      [] {
        delivery().listen_mutex.lock();
        delivery().mutex.lock();
      },
      [] {
        delivery().mutex.unlock();
        delivery().listen_mutex.unlock();
      });
}

bool same_guid(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The class of an interface is the GUID that ends its path: "...#{xxxxxxxx-xxxx-...}".
bool class_of_path(const char* path, GUID* out) {
  const char* open = std::strrchr(path, '{');
  if (open == nullptr) return false;
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  std::uint8_t bytes[16];
  int count = 0;
  const char* p = open + 1;
  for (int group = 0; group < 5; ++group) {
    if (group > 0 && *p++ != '-') return false;
    for (int i = 0; i < kGroups[group]; i += 2) {
      const int high = hex_digit(p[0]);
      const int low = high < 0 ? -1 : hex_digit(p[1]);
      if (low < 0) return false;
      bytes[count++] = static_cast<std::uint8_t>(high << 4 | low);
      p += 2;
    }
  }
  if (*p != '}') return false;
  out->Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
               static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  out->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  out->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return true;
}

std::vector<HWND> top_level_windows() {
  std::vector<HWND> found;
  std::lock_guard state(zorbelt::host::state_mutex());
  for (const auto& [handle, window] : zorbelt::host::windows()) {
    if (window->parent == nullptr) found.push_back(handle);
  }
  return found;
}

void send_to(const std::vector<HWND>& windows, WPARAM event, const void* record) {
  for (HWND window : windows) {
    SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  }
}

// A record with a name after its fixed part, sized to cover the name and its NUL; DWORD storage
// keeps the fixed fields aligned.
template <typename Record>
std::vector<DWORD> named_record(std::size_t name_offset, const char* name, DWORD type) {
  const std::size_t length = std::strlen(name);
  const std::size_t size = std::max(sizeof(Record), name_offset + length + 1);
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(storage.data());
  header->dbch_size = static_cast<DWORD>(name_offset + length + 1);
  header->dbch_devicetype = type;
  std::memcpy(reinterpret_cast<char*>(storage.data()) + name_offset, name, length + 1);
  return storage;
}

void deliver(const DeviceEvent& event) {
  const WPARAM code =
      event.kind == DeviceEventKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  if (event.kind == DeviceEventKind::NodesChanged) {
    send_to(top_level_windows(), DBT_DEVNODES_CHANGED, nullptr);
    return;
  }
  switch (event.cls) {
    case DeviceClass::Interface: {
      // The device tree changed first; then its interface comes or goes.
      send_to(top_level_windows(), DBT_DEVNODES_CHANGED, nullptr);
      std::vector<DWORD> storage = named_record<DEV_BROADCAST_DEVICEINTERFACE_A>(
          offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), event.name,
          DBT_DEVTYP_DEVICEINTERFACE);
      auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(storage.data());
      const bool has_class = class_of_path(event.name, &record->dbcc_classguid);
      std::vector<HWND> recipients;
      {
        Delivery& d = delivery();
        std::lock_guard lock(d.mutex);
        for (const Registration& r : d.registrations) {
          if (r.all_classes ||
              (has_class && same_guid(r.interface_class, record->dbcc_classguid))) {
            recipients.push_back(r.window);
          }
        }
      }
      send_to(recipients, code, record);
      return;
    }
    case DeviceClass::Volume: {
      DEV_BROADCAST_VOLUME record{sizeof record, DBT_DEVTYP_VOLUME, 0, event.volume_mask, 0};
      send_to(top_level_windows(), code, &record);
      return;
    }
    case DeviceClass::Port: {
      std::vector<DWORD> storage = named_record<DEV_BROADCAST_PORT_A>(
          offsetof(DEV_BROADCAST_PORT_A, dbcp_name), event.name, DBT_DEVTYP_PORT);
      send_to(top_level_windows(), code, storage.data());
      return;
    }
  }
}

void delivery_thread() {
  Delivery& d = delivery();
  std::unique_lock lock(d.mutex);
  for (;;) {
    d.changed.wait(lock, [&] { return !d.pending.empty(); });
    const DeviceEvent event = d.pending.front();
    lock.unlock();
    deliver(event);
    lock.lock();
    d.pending.pop_front();
    d.delivered.fetch_add(1);
    const auto waiters = d.waiters;
    lock.unlock();
    for (const auto& queue : waiters) {
      { std::lock_guard wake(queue->mutex); }  // a waiter between its test and its wait sees it
      queue->changed.notify_all();
    }
    lock.lock();
  }
}

// Waits until `number` events are delivered, or `patience` ran out (INFINITE: no limit); true if
// delivered. Meanwhile the calling thread handles what is sent to its own windows, so a window's
// thread may wait for delivery to itself.
bool wait_delivered(std::uint64_t number, DWORD patience) {
  Delivery& d = delivery();
  const std::shared_ptr<zorbelt::host::ThreadQueue> queue = zorbelt::host::current_queue();
  {
    std::lock_guard lock(d.mutex);
    d.waiters.push_back(queue);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
  bool done = false;
  {
    std::unique_lock lock(queue->mutex);
    for (;;) {
      zorbelt::host::handle_sent_messages(*queue, lock);
      done = d.delivered.load() >= number;
      if (done) break;
      if (patience == INFINITE) {
        queue->changed.wait(lock);
      } else if (queue->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        done = d.delivered.load() >= number;
        break;
      }
    }
  }
  std::lock_guard lock(d.mutex);
  d.waiters.erase(std::find(d.waiters.begin(), d.waiters.end(), queue));
  return done;
}

void on_bus_event(const DeviceEvent& event, void*) {
  zorbelt_host_deliver_device_event(&event);
}

// Listening starts with the first registration and lasts for the process's life: ending it from
// a window's thread could wait for a delivery that waits for that very thread.
bool ensure_listening() {
  Delivery& d = delivery();
  std::lock_guard lock(d.listen_mutex);
  if (!d.listening) d.listening = zorbelt::sim::bus_listen(on_bus_event, nullptr);
  return d.listening;
}

}  // namespace

extern "C" {

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  if ((flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE ||
      !zorbelt::host::find_window(static_cast<HWND>(recipient))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* wanted = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter);
  if (wanted == nullptr || wanted->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) ||
      wanted->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (!ensure_listening()) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return nullptr;
  }
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  auto* handle = reinterpret_cast<HDEVNOTIFY>(d.next_handle);
  d.next_handle += 2;
  d.registrations.push_back(Registration{handle, static_cast<HWND>(recipient),
                                         wanted->dbcc_classguid,
                                         (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0});
  return handle;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY notification) {
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  if (std::erase_if(d.registrations,
                    [&](const Registration& r) { return r.handle == notification; }) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void zorbelt_host_deliver_device_event(const zorbelt::sim::DeviceEvent* event) {
  Delivery& d = delivery();
  std::uint64_t number = 0;
  DWORD patience = 0;
  {
    std::lock_guard lock(d.mutex);
    if (!d.thread_running.load())
      zorbelt::host::StartServingThread(d.thread_running, delivery_thread);
    d.pending.push_back(*event);
    number = ++d.received;
    d.changed.notify_all();
    // Once a wait has run out, later events do not wait again until delivery moves on.
    if (d.stalled_at == d.delivered.load()) return;
    patience = d.patience;
  }
  if (!wait_delivered(number, patience)) {
    std::lock_guard lock(d.mutex);
    d.stalled_at = d.delivered.load();
  }
}

void zorbelt_host_wait_device_events() {
  Delivery& d = delivery();
  std::uint64_t number = 0;
  {
    std::lock_guard lock(d.mutex);
    number = d.received;
  }
  wait_delivered(number, INFINITE);
}

void zorbelt_host_set_device_event_patience(DWORD milliseconds) {
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  d.patience = milliseconds;
}

}  // extern "C"
