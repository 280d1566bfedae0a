// The request record: a ring of the last kRequestLogSize requests, found by sequence number.
#include <cstring>

#include "internal.h"

namespace zorbelt::sim {

namespace {

// The later of two limits: the mark left by request_log_clear and what the ring still holds. If
// the ring had 100 slots, a total of 250 would give 151. A first_held of 0 means never cleared.
uint32_t oldest_held(const AdapterState& s) {
  const RequestLog& l = s.log;
  const uint32_t first = l.first_held == 0 ? 1 : l.first_held;
  const uint32_t ring_first = l.total >= kRequestLogSize ? l.total - kRequestLogSize + 1 : 1;
  return first > ring_first ? first : ring_first;
}

}  // namespace

uint32_t request_log_total(const AdapterState& s) {
  return s.log.total;
}

uint32_t request_log_size(const AdapterState& s) {
  // Gives 0 both before the first request and right after a clear, when the oldest held number is
  // total + 1.
  return s.log.total + 1 - oldest_held(s);
}

const RequestRecord* request_log_find(const AdapterState& s, uint32_t seq) {
  if (seq == 0 || seq > s.log.total || seq < oldest_held(s)) return nullptr;
  return &s.log.ring[(seq - 1) % kRequestLogSize];
}

// Index 0 is the oldest record still held, so an index can point to another record once new
// requests arrive.
const RequestRecord* request_log_at(const AdapterState& s, uint32_t i) {
  if (i >= request_log_size(s)) return nullptr;
  return request_log_find(s, oldest_held(s) + i);
}

void request_log_set_timeout(AdapterState& s, uint32_t seq, uint32_t timeout_ms) {
  if (RequestRecord* r = detail::log_find(s, seq)) {
    r->timeout_ms = timeout_ms;
    r->timeout_known = 1;
  }
}

void request_log_clear(AdapterState& s) {
  // Only moves the mark: numbering goes on, and a request still pending from before the clear can
  // no longer be found.
  s.log.first_held = s.log.total + 1;
}

}  // namespace zorbelt::sim

namespace zorbelt::sim::detail {

uint32_t log_begin(AdapterState& s, const Request& r) {
  // Numbers start at 1, which leaves 0 free to mean no request.
  const uint32_t seq = ++s.log.total;
  RequestRecord& rec = s.log.ring[(seq - 1) % kRequestLogSize];
  // The slot may hold an older request, whose flags and bytes must not show through.
  std::memset(&rec, 0, sizeof rec);
  rec.seq = seq;
  rec.kind = r.kind;
  rec.length = r.length;
  rec.code = r.code;
  rec.buf_addr = r.buf_addr;
  rec.time_ns = r.now_ns;
  if (r.kind == RequestKind::Write && r.written != nullptr) {
    rec.bytes_len = uint8_t(min_u32(r.length, sizeof rec.bytes));
    std::memcpy(rec.bytes, r.written, rec.bytes_len);
  }
  return seq;
}

RequestRecord* log_find(AdapterState& s, uint32_t seq) {
  return const_cast<RequestRecord*>(request_log_find(s, seq));
}

void log_complete(AdapterState& s, uint32_t seq, uint32_t error, uint32_t count, Note note,
                  const uint8_t* delivered) {
  RequestRecord* rec = log_find(s, seq);
  // The record may have been overwritten or cleared while the request was pending; its outcome is
  // then dropped.
  if (rec == nullptr) return;
  rec->completed = 1;
  rec->error = error;
  rec->count = count;
  rec->note = note;
  // Without delivered data the bytes stored by log_begin stay, so a write's record keeps what was
  // sent.
  if (delivered != nullptr && count > 0) {
    rec->bytes_len = uint8_t(min_u32(count, sizeof rec->bytes));
    std::memcpy(rec->bytes, delivered, rec->bytes_len);
  }
}

}  // namespace zorbelt::sim::detail
