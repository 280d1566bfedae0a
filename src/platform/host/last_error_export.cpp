// Zorbelt_GetLastError, an export of the host build only: programs that cannot reach the host
// stand-in's GetLastError themselves (Python's ctypes, Mono) read the code the exports leave
// through it. On Windows they call the system's GetLastError.
#include "../win32.h"
#include "zorbelt.h"

extern "C" ZORBELT_API uint32_t ZORBELT_CALL Zorbelt_GetLastError(void) {
  return GetLastError();
}
