// The record of every request made to an adapter: what was asked, with which buffer, and how it
// ended. Tests read it to check packets byte for byte and that data phases used the caller's
// memory.
#pragma once

#include <cstdint>

namespace zorbelt::sim {

struct AdapterState;

enum class RequestKind : uint8_t { Write = 1, Read = 2, Control = 3 };

// What the adapter made of a request.
enum class Note : uint8_t {
  None = 0,        // not (yet) seen by the adapter: failed at once, pending, or aborted
  Command,         // a command packet it understood
  Data,            // bytes of a data phase
  NotAPacket,      // a write of other than 64 bytes where a packet was due: ignored
  UnknownCommand,  // a 64-byte packet with an unknown class or operation: ignored
  Excess,          // a data phase write longer than announced: the rest ignored
  ReplyDropped,    // a command whose reply found the reply queue full: reply lost
  NothingToRead,   // a read with no reply or data phase waiting
  DeviceGone,      // the adapter had left the bus (firmware-update mode)
  Control,         // a control request the driver knows
  UnknownControl,  // a control code the driver does not know
};

struct RequestRecord {
  uint64_t buf_addr;    // the caller's buffer, as the transport passed it
  uint64_t time_ns;     // when it was issued
  uint32_t seq;         // 1 for the first request to this adapter, counting up
  uint32_t length;      // bytes to write or read; control: output buffer size
  uint32_t code;        // control code; 0 for pipe requests
  uint32_t timeout_ms;  // the caller's wait time-out, valid when timeout_known
  uint32_t error;       // outcome once completed: Win32 error, 0 = success
  uint32_t count;       // outcome once completed: bytes moved
  RequestKind kind;
  Note note;
  uint8_t timeout_known;
  uint8_t completed;
  uint8_t cancelled;  // the caller cancelled it while it was pending
  uint8_t faulted;    // a scripted fault decided its fate
  uint8_t bytes_len;  // valid bytes in `bytes`
  uint8_t reserved[17];
  uint8_t bytes[64];  // write: the first 64 bytes written; read: the first 64 bytes delivered
};
static_assert(sizeof(RequestRecord) == 128);

inline constexpr uint32_t kRequestLogSize = 512;

// Records held (at most kRequestLogSize; the oldest are overwritten).
uint32_t request_log_size(const AdapterState& s);
// The i-th held record, oldest first; null past the end.
const RequestRecord* request_log_at(const AdapterState& s, uint32_t i);
// The record of request seq, or null when it is no longer held.
const RequestRecord* request_log_find(const AdapterState& s, uint32_t seq);
// Requests issued since the adapter was initialised, including those no longer held.
uint32_t request_log_total(const AdapterState& s);
// The wait's time-out is only known when the caller waits on the request; the transport adds it.
void request_log_set_timeout(AdapterState& s, uint32_t seq, uint32_t timeout_ms);
// Forgets the held records; numbering goes on.
void request_log_clear(AdapterState& s);

}  // namespace zorbelt::sim
