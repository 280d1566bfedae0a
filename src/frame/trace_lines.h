// The forms of the trace lines every operation writes, each spelled here once: the entry and exit
// lines of internal operations and of exports without an index, those of per-device exports
// (with the DeviceIndex as the caller gave it), and the line of a fixed message.
#pragma once

#include "trace_log.h"
#include "zorbelt.h"

namespace zorbelt {

inline constexpr char kEntryLine[] = "%s++\n";
inline constexpr char kExitLine[] = "%s--\n";
inline constexpr char kDeviceEntryLine[] = "RAZ2ivu[%d] %s++\n";
inline constexpr char kDeviceExitLine[] = "RAZ2ivu[%d] %s--\n";
inline constexpr char kMessageLine[] = "%s\n";

inline void TraceEntry(const char* tag) {
  LogTrace(kEntryLine, tag);
}

inline void TraceExit(const char* tag) {
  LogTrace(kExitLine, tag);
}

inline void TraceDeviceEntry(DeviceIndex index, const char* tag) {
  LogTrace(kDeviceEntryLine, static_cast<int>(index), tag);
}

inline void TraceDeviceExit(DeviceIndex index, const char* tag) {
  LogTrace(kDeviceExitLine, static_cast<int>(index), tag);
}

inline void TraceMessage(const char* message) {
  LogTrace(kMessageLine, message);
}

}  // namespace zorbelt
