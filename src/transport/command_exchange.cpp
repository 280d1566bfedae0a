// The exchanges over the bulk pipe, and where each failure marks the slot out of step.
#include "command_exchange.h"

#include "../frame/trace_log.h"
#include "zorbelt.h"
#include "bulk_pipe.h"
#include "out_of_step.h"

namespace zorbelt {

std::uint8_t SendRequest(const SlotPipe& pipe, const CommandPacket& request, DWORD timeout_ms) {
  WriteEnd end = WriteEnd::Written;
  const std::uint8_t written = UIS_Tx(pipe.device, request.bytes, kPacketSize, timeout_ms, &end);
  if (end == WriteEnd::Unsettled) MarkOutOfStep(pipe.index, GetLastError());
  return written;
}

ReplyOutcome ExchangeWithReply(const SlotPipe& pipe, CommandPacket& packet) {
  const std::uint8_t cls = packet.bytes[0];
  if (!SendRequest(pipe, packet)) return ReplyOutcome::RequestFailed;
  ReplyOutcome outcome = ReplyOutcome::Accepted;
  DWORD why = ERROR_SUCCESS;
  if (!UIS_Rx(pipe.device, packet.bytes, kPacketSize, CMD_TIMEOUT_MS)) {
    outcome = ReplyOutcome::ReplyFailed;
    why = GetLastError();
    if (why == ZORBELT_ERROR_SHORT_DATA) why = ZORBELT_ERROR_BAD_REPLY;  // a reply of no bytes
  } else if (!ReplyMatches(packet, cls)) {
    outcome = ReplyOutcome::WrongClass;
    why = ZORBELT_ERROR_BAD_REPLY;
  }
  if (outcome != ReplyOutcome::Accepted) {
    MarkOutOfStep(pipe.index, why);
    SetLastError(why);
  }
  return outcome;
}

std::uint8_t WriteDataPhase(const SlotPipe& pipe, const void* data, DWORD length,
                            DWORD timeout_ms) {
  const std::uint8_t written = UIS_Tx(pipe.device, data, length, timeout_ms);
  if (!written) MarkOutOfStep(pipe.index, GetLastError());
  return written;
}

std::uint8_t ReadDataPhase(const SlotPipe& pipe, void* buffer, DWORD length, DWORD timeout_ms) {
  DWORD received = 0;
  std::uint8_t read = UIS_Rx(pipe.device, buffer, length, timeout_ms, &received);
  if (read && received < length) {
    // The caller asked for all of them: the data is not whole, and the rest may still be on its
    // way, to be taken as the answer to a later request.
    LogTrace("ReadFile short: dwRealSize=%d of %d\n", received, length);
    read = 0;
    SetLastError(ZORBELT_ERROR_SHORT_DATA);
  }
  if (!read && length != 0) MarkOutOfStep(pipe.index, GetLastError());
  return read;
}

}  // namespace zorbelt
