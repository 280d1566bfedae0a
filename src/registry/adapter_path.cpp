// The adapter-path check made before every open, and the upper-casing of stored paths.
//
// Any process that maps the library can write a slot's path. Opening whatever a path names
// would let a program with few rights make a privileged caller of the open calls connect to,
// say, a named pipe whose server then acts with the caller's identity. So only the exact form
// the system gives an adapter's USB device interface is opened.
#include <cstring>

#include "device_paths.h"

namespace zorbelt {
namespace {
constexpr char kPrefix[] = "\\\\?\\USB#VID_0483&PID_8001#";
constexpr char kSuffix[] = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

bool IsInstanceCharacter(char c) {
  return c >= 0x20 && c <= 0x7E && !(c >= 'a' && c <= 'z') && c != '\\' && c != '/' && c != '#';
}
}  // namespace

bool UpperCasePath(const char* source, std::size_t length, char (&path)[kDevicePathSize]) {
  if (length >= kDevicePathSize) return false;
  for (std::size_t i = 0; i < length; ++i) path[i] = UpperAscii(source[i]);
  path[length] = '\0';
  return true;
}

bool NamesAdapterAnyCase(const char* text, std::size_t length) {
  const std::size_t match = sizeof kAdapterMatch - 1;
  for (std::size_t start = 0; start + match <= length; ++start) {
    std::size_t i = 0;
    while (i < match && UpperAscii(text[start + i]) == kAdapterMatch[i]) ++i;
    if (i == match) return true;
  }
  return false;
}

bool IsAdapterInterfacePath(const char* path) {
  const std::size_t length = std::strlen(path);
  const std::size_t prefix = sizeof kPrefix - 1;
  const std::size_t suffix = sizeof kSuffix - 1;
  if (length <= prefix + suffix || length >= kDevicePathSize) return false;
  if (std::memcmp(path, kPrefix, prefix) != 0) return false;
  if (std::memcmp(path + length - suffix, kSuffix, suffix) != 0) return false;
  for (std::size_t i = prefix; i < length - suffix; ++i) {
    if (!IsInstanceCharacter(path[i])) return false;
  }
  return true;
}

}  // namespace zorbelt
