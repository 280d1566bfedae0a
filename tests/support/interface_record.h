// Device-interface records of WM_DEVICECHANGE, built as the system hands them to a window, for
// the tests that send device events to the library's window: over the host stand-in and under
// Wine alike.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <dbt.h>
#else
#include "platform/win32.h"
#endif

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace zorbelt::test {

// A DEV_BROADCAST_DEVICEINTERFACE_A record naming `name`, its NUL included, sized to end right
// after it.
inline std::vector<char> InterfaceRecord(const std::string& name) {
  std::vector<char> bytes(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  record->dbcc_size = static_cast<DWORD>(bytes.size());
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(record->dbcc_name, name.c_str(), name.size() + 1);
  return bytes;
}

// The same record in the wide layout, as Wine 8.0 hands it to an ANSI window: `units` UTF-16
// units of `name` (its NUL among them when it fits), the record ending right after them.
inline std::vector<char> WideInterfaceRecord(const std::string& name, std::size_t units) {
  constexpr std::size_t kNameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  std::vector<char> bytes(kNameAt + 2 * units);
  auto* record = reinterpret_cast<DEV_BROADCAST_HDR*>(bytes.data());
  record->dbch_size = static_cast<DWORD>(bytes.size());
  record->dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  for (std::size_t i = 0; i < units && i < name.size(); ++i) bytes[kNameAt + 2 * i] = name[i];
  return bytes;
}

}  // namespace zorbelt::test
