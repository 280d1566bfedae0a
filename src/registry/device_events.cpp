// MonitoUSB: one device arrival or removal, applied to the shared table; the application's
// callback is told after the table lock is released.
#include <cstddef>
#include <cstring>
#include <string>

#include "../frame/process_state.h"
#include "../frame/trace_log.h"
#include "device_paths.h"
#include "device_table.h"
#include "hot_plug.h"
#include "interface_record.h"
#include "notify_callback.h"
#include "table_lock.h"

namespace zorbelt {
namespace {

constexpr std::uint8_t kArrived = 0x80;
constexpr std::uint8_t kRemoved = 0x00;

// The event's line, with the whole path as the system gave it, upper-cased; then the path in a
// slot's form. False when the path does not fit a slot: our own line for an adapter then (no
// other device is stored anyway), and the event goes no further.
bool TraceEventPath(const char* event_line, const char* name, std::size_t length,
                    char (&path)[kDevicePathSize]) {
  if (UpperCasePath(name, length, path)) {
    LogTrace(event_line, path);
    return true;
  }
  std::string whole(name, length);
  for (char& c : whole) c = UpperAscii(c);
  LogTrace(event_line, whole.c_str());
  if (NamesAdapterAnyCase(name, length)) LogTrace("%s\n", kPathTooLongLine);
  return false;
}

void Arrival(const char* name, std::size_t length) {
  char path[kDevicePathSize];
  if (!TraceEventPath("DBT_DEVICEARRIVAL %s\n", name, length, path)) return;
  if (std::strstr(path, kAdapterMatch) == nullptr) return;
  int notify = -1;
  {
    // One handler at a time, across processes: the first records the adapter, the later ones
    // find it.
    TableLockGuard lock;
    DeviceTable& table = Devices();
    int empty = -1;
    for (unsigned i = 0; i < kSlotCount; ++i) {
      DeviceSlot& slot = table.slots[i];
      const std::uint8_t state = slot.state.load(std::memory_order_acquire);
      if (state == DEV_NOT_EXIST) {
        if (empty < 0) {
          empty = static_cast<int>(i);
          LogTrace("Find a empty index = %d\n", empty);
        }
      } else if (std::strcmp(slot.device_path, path) == 0) {
        // Unopened, or opened: by the time a later process handles this same arrival, an open
        // may have followed the first handler's record. Recording it again would put one
        // adapter in two slots; a removal in between would have emptied the slot.
        LogTrace("Find a existed index = %d\n", static_cast<int>(i));
        notify = static_cast<int>(i);
        break;
      }
    }
    if (notify < 0 && empty >= 0) {
      DeviceSlot& slot = table.slots[empty];
      StoreSlotPath(slot, path);
      slot.state.store(DEV_EXIST_UNOPENED, std::memory_order_release);  // after the path
      LogTrace("update dev[%d] path = %s\n", empty, path);
      notify = empty;
    }
  }
  if (notify >= 0) NotifyApplication(static_cast<unsigned>(notify), kArrived);
}

void Removal(const char* name, std::size_t length) {
  char path[kDevicePathSize];
  // A path too long for a slot is in none of them.
  if (!TraceEventPath("DBT_DEVICEREMOVECOMPLETE %s\n", name, length, path)) return;
  int found = -1;
  {
    TableLockGuard lock;
    DeviceTable& table = Devices();
    // The slot that holds the adapter now, before one that an earlier removal left with the
    // same path: marking the stale one would leave the present one behind, to be recorded twice
    // at the next arrival. Without a present one, the first stale one (a second removal).
    int stale = -1;
    for (unsigned i = 0; i < kSlotCount && found < 0; ++i) {
      DeviceSlot& slot = table.slots[i];
      if (std::strcmp(slot.device_path, path) != 0) continue;
      if (slot.state.load(std::memory_order_acquire) != DEV_NOT_EXIST) {
        found = static_cast<int>(i);
      } else if (stale < 0) {
        stale = static_cast<int>(i);
      }
    }
    if (found < 0) found = stale;
    // Path and handle stay: the opener still closes its handle.
    if (found >= 0) table.slots[found].state.store(DEV_NOT_EXIST, std::memory_order_release);
  }
  if (found >= 0) NotifyApplication(static_cast<unsigned>(found), kRemoved);
}

}  // namespace

void MonitoUSB(WPARAM event, LPARAM record) {
  LogTrace("%s++\n", "MonitoUSB");
  // Other events (DBT_DEVNODES_CHANGED among them) carry no record, or one we do not read.
  if (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) {
    std::size_t length = 0;
    std::string narrowed;
    if (const char* name = InterfaceName(record, narrowed, &length)) {
      if (event == DBT_DEVICEARRIVAL) {
        Arrival(name, length);
        LogTrace("%s\n", "USB device pluged");
      } else {
        Removal(name, length);
        LogTrace("%s\n", "USB device removed");
      }
    }
  }
  LogTrace("%s--\n", "MonitoUSB");
}

}  // namespace zorbelt
