// FindDevIndex: a substring search over the stored paths, under the table lock so that a path
// being rewritten by an arrival is never read half-way.
#include "find_dev_index.h"

#include <cstring>

#include "../frame/trace_lines.h"
#include "device_table.h"
#include "table_lock.h"

namespace zorbelt {

DeviceIndex FindDevIndex(const char* text) {
  TraceEntry("FindDevIndex");
  DeviceIndex found = INVALID_DEVICE_INDEX;
  {
    TableLockGuard lock;
    const DeviceTable* table = Devices();
    for (unsigned i = 0; table != nullptr && i < kSlotCount; ++i) {
      if (std::strstr(table->slots[i].device_path, text) != nullptr) {
        found = static_cast<DeviceIndex>(i);
        break;
      }
    }
  }
  TraceExit("FindDevIndex");
  return found;
}

}  // namespace zorbelt
