// The request-only and request-and-reply exchanges over the bulk pipe.
#include "command_exchange.h"

#include "bulk_pipe.h"

namespace zorbelt {

std::uint8_t SendRequest(HANDLE device, const CommandPacket& request, DWORD timeout_ms) {
  return UIS_Tx(device, request.bytes, kPacketSize, timeout_ms);
}

ReplyOutcome ExchangeWithReply(HANDLE device, CommandPacket& packet) {
  const std::uint8_t cls = packet.bytes[0];
  if (!SendRequest(device, packet)) return ReplyOutcome::RequestFailed;
  if (!UIS_Rx(device, packet.bytes, kPacketSize, CMD_TIMEOUT_MS)) return ReplyOutcome::ReplyFailed;
  return ReplyMatches(packet, cls) ? ReplyOutcome::Accepted : ReplyOutcome::WrongClass;
}

}  // namespace zorbelt
