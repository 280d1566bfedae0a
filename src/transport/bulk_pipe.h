// The bulk pipe of an opened adapter: one overlapped write or read per call, with a time-out.
#pragma once

#include <cstdint>

#include "../platform/win32.h"

namespace zorbelt {

// How a write ended, for callers that must know whether the adapter may have seen part of it.
enum class WriteEnd : std::uint8_t {
  Written,    // every byte asked for moved
  Refused,    // failed at once: the request never reached the driver
  Unsettled,  // timed out, failed while pending, or moved less than asked
};

// On failure both leave the cause as the thread's last-error code: the system's code for a
// request it refused or failed, ERROR_TIMEOUT for one that did not end in time (or the wait's own
// code when the wait failed), ZORBELT_ERROR_SHORT_DATA for one that moved fewer bytes than it had
// to, and, for UIS_Rx, ERROR_INVALID_PARAMETER for a read of none.

// Writes `length` bytes from `data` as one request on `device` and waits up to `timeout_ms`
// (INFINITE: no limit) for a request that does not complete at once. 1 only when every byte was
// written; a write that moved less fails, traced as short. A timed-out request is cancelled and
// waited for, so the caller's buffer is free again when the call returns. `end`, when given,
// says how it ended.
std::uint8_t UIS_Tx(HANDLE device, const void* data, DWORD length, DWORD timeout_ms,
                    WriteEnd* end = nullptr);

// Reads at most `length` bytes into `buffer` as one request. The first `length` bytes are
// cleared first, so bytes that do not arrive read as zero. 1 when at least one byte arrived;
// `received`, when given, gets how many did.
std::uint8_t UIS_Rx(HANDLE device, void* buffer, DWORD length, DWORD timeout_ms,
                    DWORD* received = nullptr);

}  // namespace zorbelt
