// Host stand-in: files and devices — CreateFileA on the interface paths of the simulated bus,
// overlapped ReadFile/WriteFile/DeviceIoControl over the adapter model, CancelIo and
// GetOverlappedResult. No file of the host's file system is opened through these calls.
//
// A request on an adapter goes as the model decides (its Fate): it completes inside the call
// (TRUE, count valid, the event set), fails inside it (FALSE with the error), or is pending
// (FALSE with ERROR_IO_PENDING) and completes later on a thread of the stand-in, which then moves
// the data (into the caller's buffer for reads), fills Internal and InternalHigh and sets the
// event. An unplug fails the requests pending on the device with ERROR_DEVICE_NOT_CONNECTED, as
// does any later request through a handle opened before it. Closing the handle cancels its
// pending requests (ERROR_OPERATION_ABORTED) and releases the open.
#pragma once

#include <string>

#include "win32_types.h"

extern "C" {

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD SECURITY_ANONYMOUS = 0;
inline constexpr DWORD SECURITY_IDENTIFICATION = 0x00010000u;
inline constexpr DWORD SECURITY_IMPERSONATION = 0x00020000u;
inline constexpr DWORD SECURITY_DELEGATION = 0x00030000u;
inline constexpr DWORD SECURITY_CONTEXT_TRACKING = 0x00040000u;
inline constexpr DWORD SECURITY_EFFECTIVE_ONLY = 0x00080000u;
inline constexpr DWORD SECURITY_SQOS_PRESENT = 0x00100000u;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;

// Windows' layout: Internal holds the request's status (STATUS_PENDING while it is under way),
// InternalHigh the bytes moved.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // the anonymous struct, as Windows declares it
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
#pragma GCC diagnostic pop
using LPOVERLAPPED = OVERLAPPED*;
inline constexpr ULONG_PTR STATUS_PENDING = 0x103;
inline bool HasOverlappedIoCompleted(const OVERLAPPED* o) {
  return o->Internal != STATUS_PENDING;
}

// Opens an interface path of a device on the bus (case ignored, "\\?\" or "\\.\"). Only
// OPEN_EXISTING; share mode 0 asks for exclusive use: ERROR_SHARING_VIOLATION while a live
// process holds an open it conflicts with. Any other path: ERROR_FILE_NOT_FOUND. Flags other than
// FILE_FLAG_OVERLAPPED, FILE_ATTRIBUTE_NORMAL and the SECURITY_ ones give ERROR_INVALID_PARAMETER.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file);

// On a handle opened with FILE_FLAG_OVERLAPPED the overlapped record is required (else FALSE
// with ERROR_INVALID_PARAMETER, also for DeviceIoControl: such a request could not be waited
// for); *count is set to 0 first and holds the count when the call completes at once. Without
// FILE_FLAG_OVERLAPPED the calls return when the request has ended. ERROR_INVALID_HANDLE for a
// handle that is not an open device of this process; ERROR_INVALID_FUNCTION on a device that is
// not an adapter.
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written,
                      LPOVERLAPPED overlapped);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read,
                     LPOVERLAPPED overlapped);
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                            DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped);

// Cancels the requests pending on `file` that the calling thread issued: they end with
// ERROR_OPERATION_ABORTED, or complete normally a while later if the model says the cancel
// comes too late. TRUE also when none were pending.
BOOL WINAPI CancelIo(HANDLE file);

// The outcome of a request: TRUE with the count when it succeeded; FALSE with its error when it
// failed; with wait FALSE and the request under way, FALSE with ERROR_IO_INCOMPLETE. With wait
// TRUE it waits on the record's event (or on the handle's own when the record has none).
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD count, BOOL wait);

}  // extern "C"

namespace zorbelt::host {

// What this process's last CreateFileA was given (for tests).
struct CreateFileCall {
  std::string name;
  DWORD desired_access = 0;
  DWORD share_mode = 0;
  DWORD creation_disposition = 0;
  DWORD flags_and_attributes = 0;
  unsigned calls = 0;  // CreateFileA calls so far in this process
};
CreateFileCall last_create_file();

// The device handles this process holds open: those CreateFileA gave and CloseHandle has not
// closed yet, stale ones (of a device unplugged since) included (for tests).
std::size_t open_device_handles();

}  // namespace zorbelt::host
