// User-mode access to the virtual bus's control device: plugging and unplugging children, and the
// host's side of the inverted call. Used by the adapter host and by tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "vbus_proto.h"

namespace zorbelt::wine {

// Outcome of one control request: 0 or a Win32 error, and the byte count.
struct IoResult {
  DWORD error;
  DWORD bytes;
};

// Opens the control device; `overlapped` for a host that keeps NEXT requests pending.
HANDLE bus_open(bool overlapped);

// One control request, waited for to the end also on an overlapped handle.
IoResult bus_control(HANDLE bus, DWORD code, const void* in, DWORD in_length, void* out,
                     DWORD out_length);

// Plug or unplug a child by serial; 0 or a Win32 error (ERROR_ALREADY_EXISTS is 183 for a
// serial present already, ERROR_NOT_FOUND 1168 for an unknown one).
DWORD bus_plug(HANDLE bus, const char* serial);
// Plugs a child of another product of the same vendor (e.g. the firmware-update device).
DWORD bus_plug_product(HANDLE bus, const char* serial, uint16_t product_id);
DWORD bus_unplug(HANDLE bus, const char* serial);

// Answers a forwarded request with a status, byte count and data for the requester's buffer.
DWORD bus_reply(HANDLE bus, uint64_t id, int32_t status, uint32_t information,
                std::span<const uint8_t> data);

// Copies input bytes of a forwarded request from `offset` into `out`; the bytes copied.
IoResult bus_fetch(HANDLE bus, uint64_t id, uint32_t offset, std::span<uint8_t> out);

}  // namespace zorbelt::wine
