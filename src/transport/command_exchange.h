// The exchanges that carry command packets: a request alone, or a request and its one reply. A
// request followed by data phases is written out by each SPI and buffer export, since its phases
// use the caller's own buffers, lengths and time-out.
#pragma once

#include <cstdint>

#include "../platform/win32.h"
#include "command_packet.h"

namespace zorbelt {

// Writes the 64-byte request. 1 once it was written; the adapter sends no answer.
std::uint8_t SendRequest(HANDLE device, const CommandPacket& request,
                         DWORD timeout_ms = CMD_TIMEOUT_MS);

// How a request-and-reply exchange ended; callers trace each case in their own words.
enum class ReplyOutcome : std::uint8_t {
  Accepted,       // the reply arrived and repeats the class sent
  RequestFailed,  // the request was not written; nothing was read
  ReplyFailed,    // no reply arrived
  WrongClass,     // a reply arrived with another class byte
};

// Writes the request, then reads one reply over it, both with CMD_TIMEOUT_MS. A short reply is
// accepted; its missing bytes read as zero.
ReplyOutcome ExchangeWithReply(HANDLE device, CommandPacket& packet);

}  // namespace zorbelt
