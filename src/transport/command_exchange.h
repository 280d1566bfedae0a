// The exchanges that carry command packets on a slot's pipe: a request alone, a request and its
// one reply, and the data phases that follow a request straight on the caller's buffers. Every
// failure that may have left the adapter expecting or holding something marks the slot out of
// step (out_of_step.h); the exports refuse to start an exchange on a marked slot. Every failure
// leaves its cause as the thread's last-error code (bulk_pipe.h), a reply that did not repeat the
// class or brought no bytes ZORBELT_ERROR_BAD_REPLY.
#pragma once

#include <cstdint>

#include "../platform/win32.h"
#include "command_packet.h"
#include "zorbelt.h"

namespace zorbelt {

// A slot's pipe in this process: its index, for the out-of-step mark, and its handle.
struct SlotPipe {
  DeviceIndex index;
  HANDLE device;
};

// Writes the 64-byte request. 1 once it was written; the adapter sends no answer. A request that
// may have reached the driver without being written whole marks the slot.
std::uint8_t SendRequest(const SlotPipe& pipe, const CommandPacket& request,
                         DWORD timeout_ms = CMD_TIMEOUT_MS);

// How a request-and-reply exchange ended; callers trace each case in their own words.
enum class ReplyOutcome : std::uint8_t {
  Accepted,       // the reply arrived and repeats the class sent
  RequestFailed,  // the request was not written; nothing was read
  ReplyFailed,    // no reply arrived
  WrongClass,     // a reply arrived with another class byte
};

// Writes the request, then reads one reply over it, both with CMD_TIMEOUT_MS. A short reply is
// accepted; its missing bytes read as zero. A reply that did not arrive, or came with another
// class (perhaps an earlier exchange's), marks the slot.
ReplyOutcome ExchangeWithReply(const SlotPipe& pipe, CommandPacket& packet);

// The data phases after a request: the adapter waits for, or holds, exactly `length` bytes, so
// any failure marks the slot. A read that brings fewer bytes than asked fails too, with the bytes
// that arrived at the start of `buffer` and zeros after them. A read of 0 bytes fails without
// marking: none were due.
std::uint8_t WriteDataPhase(const SlotPipe& pipe, const void* data, DWORD length, DWORD timeout_ms);
std::uint8_t ReadDataPhase(const SlotPipe& pipe, void* buffer, DWORD length, DWORD timeout_ms);

}  // namespace zorbelt
