// The thread's last-error code as the exports leave it for their caller: ERROR_SUCCESS when a
// call succeeded, one code per cause when it failed (zorbelt.h has the table). Inside the library
// Win32's own rule holds: a step that fails leaves its cause as the code, as its last act, and a
// trace line keeps the code as it found it, so an export reads the cause after its failure lines.
#pragma once

#include <cstdint>

#include "../platform/win32.h"

namespace zorbelt {

// A step failing for a reason of its own: sets the code, gives false.
inline bool FailWith(DWORD code) {
  SetLastError(code);
  return false;
}

// The code a failed system call left; ERROR_GEN_FAILURE should it have left none, so that a
// failure never reads as success.
inline DWORD SystemCause() {
  const DWORD code = GetLastError();
  return code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
}

// The code an export leaves after a step of the given outcome: ERROR_SUCCESS, or the cause the
// failed step left.
inline DWORD CodeAfter(bool succeeded) {
  return succeeded ? ERROR_SUCCESS : GetLastError();
}

// The end of an export: sets the code, after every trace line, and gives the result.
inline std::uint8_t ReturnWithCode(std::uint8_t result, DWORD code) {
  SetLastError(code);
  return result;
}

}  // namespace zorbelt
