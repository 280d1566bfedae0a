// Control requests to the adapter's driver: the codes it answers and the one way they are sent.
#pragma once

#include "../platform/win32.h"

namespace zorbelt {

// CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
inline constexpr DWORD IOCTL_RESET = 0x220004;          // function 1
inline constexpr DWORD IOCTL_GET_VERSION = 0x22000C;    // function 3: 50 bytes out
inline constexpr DWORD IOCTL_READ_FIFO = 0x220014;      // function 5: captures out
inline constexpr DWORD IOCTL_GET_FIFO_LEFT = 0x220018;  // function 6: the count is the answer
inline constexpr DWORD IOCTL_INIT_FIFO = 0x22001C;      // function 7

// Sends `code` with no input on `device` and returns only once the driver has completed it.
// The handle was opened for overlapped I/O, where a request without an overlapped record is not
// supported (it may return "pending" with a meaningless count), so each request gets its own
// record and event and is waited for. True if the driver reported success; false with the
// driver's (or the system's) code as the thread's last-error code if not. `*returned` (when not
// null) is always written: the final byte count once the request has ended, 0 if it never
// started. Makes no heap allocation.
bool SendDriverRequest(HANDLE device, DWORD code, void* out, DWORD out_size, DWORD* returned);

}  // namespace zorbelt
