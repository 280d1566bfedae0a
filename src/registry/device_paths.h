// Device paths as the table keeps them: upper case, at most 255 characters, and the form of an
// adapter's interface path that the open calls insist on.
#pragma once

#include <cstddef>

#include "device_table.h"

namespace zorbelt {

// ASCII a to z made A to Z; nothing else changes.
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Copies the first `length` characters of `source` upper-cased, with a NUL, into `path`.
// False (and nothing stored) when they do not fit a slot's path field.
bool UpperCasePath(const char* source, std::size_t length, char (&path)[kDevicePathSize]);

// Whether the first `length` characters of `text` hold "VID_0483&PID_8001" in any case.
bool NamesAdapterAnyCase(const char* text, std::size_t length);

// The line of a path that is too long for a slot; it is passed over.
inline constexpr char kPathTooLongLine[] = "device path longer than 255 characters, not stored";

// True for "\\?\USB#VID_0483&PID_8001#<instance>#{A5DCBF10-6530-11D2-901F-00C04FB951ED}" and
// nothing else, <instance> being one or more printable characters other than lower-case
// letters, '\', '/' and '#'. The table can be written by any process of the machine, so the open
// calls open only what has this form.
bool IsAdapterInterfacePath(const char* path);

}  // namespace zorbelt
