// MonitoUSB: one device arrival or removal, applied to the shared table (slot_states.h) and
// traced; the application's callback is told after the table lock is released.
#include <cstddef>
#include <cstring>
#include <string>

#include "../frame/process_state.h"
#include "../frame/trace_lines.h"
#include "device_paths.h"
#include "hot_plug.h"
#include "interface_record.h"
#include "notify_callback.h"
#include "slot_states.h"

namespace zorbelt {
namespace {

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
  if (NamesAdapterAnyCase(name, length)) TraceMessage(kPathTooLongLine);
  return false;
}

void Arrival(const char* name, std::size_t length) {
  char path[kDevicePathSize];
  if (!TraceEventPath("DBT_DEVICEARRIVAL %s\n", name, length, path)) return;
  if (std::strstr(path, kAdapterMatch) == nullptr) return;
  const ArrivalOutcome outcome = SlotArrival(path);
  if (outcome.first_empty >= 0) LogTrace("Find a empty index = %d\n", outcome.first_empty);
  if (outcome.existing >= 0) {
    LogTrace("Find a existed index = %d\n", outcome.existing);
    NotifyApplication(static_cast<unsigned>(outcome.existing), ZORBELT_DEVICE_ARRIVED);
  } else if (outcome.recorded >= 0) {
    LogTrace("update dev[%d] path = %s\n", outcome.recorded, path);
    NotifyApplication(static_cast<unsigned>(outcome.recorded), ZORBELT_DEVICE_ARRIVED);
  }
}

void Removal(const char* name, std::size_t length) {
  char path[kDevicePathSize];
  // A path too long for a slot is in none of them.
  if (!TraceEventPath("DBT_DEVICEREMOVECOMPLETE %s\n", name, length, path)) return;
  const int found = SlotRemoval(path);
  if (found >= 0) NotifyApplication(static_cast<unsigned>(found), ZORBELT_DEVICE_REMOVED);
}

}  // namespace

void MonitoUSB(WPARAM event, LPARAM record) {
  TraceEntry("MonitoUSB");
  // Other events (DBT_DEVNODES_CHANGED among them) carry no record, or one we do not read.
  if (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) {
    std::size_t length = 0;
    std::string narrowed;
    if (const char* name = InterfaceName(record, narrowed, &length)) {
      if (event == DBT_DEVICEARRIVAL) {
        Arrival(name, length);
        TraceMessage("USB device pluged");
      } else {
        Removal(name, length);
        TraceMessage("USB device removed");
      }
    }
  }
  TraceExit("MonitoUSB");
}

}  // namespace zorbelt
