// The device-interface name a WM_DEVICECHANGE record carries, in either of the layouts an ANSI
// window is handed: the ANSI one (Windows, newer Wine) or the wide one (Wine 8.0).
#pragma once

#include <cstddef>
#include <string>

#include "../platform/win32.h"

namespace zorbelt {

// The name of a device-interface record, read no further than the record's own size says; null
// for a record of any other type. The name need not end inside the record. A wide name is
// narrowed into `narrowed`, whole, each character outside ASCII made '?'.
const char* InterfaceName(LPARAM record, std::string& narrowed, std::size_t* length);

}  // namespace zorbelt
