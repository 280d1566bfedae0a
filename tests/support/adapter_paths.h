// Adapters' device-interface paths as the system gives them and as the table stores them.
#pragma once

#include <cstddef>
#include <string>

#include "zorbelt/sim/bus.h"

namespace zorbelt::test {

// The path the system gives the adapter with the instance identifier `serial`.
inline std::string AdapterPath(const std::string& serial) {
  return sim::bus_interface_path(0x0483, 0x8001, serial.c_str());
}

// The same path as a slot stores it: upper case.
inline std::string StoredPath(const std::string& serial) {
  std::string path = AdapterPath(serial);
  for (char& c : path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return path;
}

// An adapter's path whose instance identifier is `length` times `fill`.
inline std::string AdapterPathOfLength(std::size_t length, char fill) {
  return AdapterPath(std::string(length, fill));
}

// The serial-number field Zorbelt_GetSerialNo fills for `serial`: its first 8 characters, then
// two zero bytes.
inline std::string SerialField(const std::string& serial) {
  return serial.substr(0, 8) + std::string(2, '\0');
}

}  // namespace zorbelt::test
