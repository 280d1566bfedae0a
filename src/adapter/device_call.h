// What every per-device export shares: its entry and exit lines, and the handle it sends on.
#pragma once

#include "../frame/trace_log.h"
#include "../platform/win32.h"
#include "../registry/device_table.h"
#include "zorbelt.h"

namespace zorbelt {

inline void TraceDeviceEntry(DeviceIndex index, const char* tag) {
  LogTrace("RAZ2ivu[%d] %s++\n", static_cast<int>(index), tag);
}

inline void TraceDeviceExit(DeviceIndex index, const char* tag) {
  LogTrace("RAZ2ivu[%d] %s--\n", static_cast<int>(index), tag);
}

// The handle this process opened for the slot; INVALID_HANDLE_VALUE when it holds none, so the
// first platform call fails as it does on a closed adapter. Callers check the index first: an
// index outside 0 to 9 makes no request at all.
inline HANDLE DeviceHandle(DeviceIndex index) {
  return SlotHandleForThisProcess(index);
}

}  // namespace zorbelt
