// SendDriverRequest: one control request, with its own overlapped record and event, waited for.
#include "driver_request.h"

#include "../frame/last_error.h"
#include "../frame/trace_log.h"

namespace zorbelt {

bool SendDriverRequest(HANDLE device, DWORD code, void* out, DWORD out_size, DWORD* returned) {
  OVERLAPPED overlapped{};
  // Manual reset: GetOverlappedResult waits on it and must not find it consumed.
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) {
    if (returned != nullptr) *returned = 0;
    return FailWith(SystemCause());
  }
  DWORD count = 0;
  BOOL done = DeviceIoControl(device, code, nullptr, 0, out, out_size, &count, &overlapped);
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    // The record and the output buffer stay ours until the driver has completed the request.
    FlushTrace();
    done = GetOverlappedResult(device, &overlapped, &count, TRUE);
  }
  const DWORD why = done ? ERROR_SUCCESS : SystemCause();
  CloseHandle(overlapped.hEvent);
  if (returned != nullptr) *returned = count;
  return done ? true : FailWith(why);
}

}  // namespace zorbelt
