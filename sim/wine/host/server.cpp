// The host's serve loop.
#include "server.h"

#include <cstdio>
#include <cstring>

#include "vbus_client.h"

namespace zorbelt::wine {

namespace {

// Carries requests from the bus to the model and the model's answers back. run() keeps every
// slot's NEXT pending, collects completed records and passes them in sequence order to handle(),
// which gathers the input and calls the model. The model answers through reply(), during that call
// or later. A slot's buffer belongs to the driver from issue() until its record completes, and is
// issued again only after handle() has returned.
const char* kind_name(uint32_t kind) {
  switch (kind) {
    case VBUS_KIND_WRITE:
      return "write";
    case VBUS_KIND_READ:
      return "read";
    case VBUS_KIND_CONTROL:
      return "control";
    case VBUS_KIND_CANCEL:
      return "cancel";
    case VBUS_KIND_ARRIVAL:
      return "arrival";
    case VBUS_KIND_REMOVAL:
      return "removal";
    case VBUS_KIND_ABORTED:
      return "aborted";
    default:
      return "unknown";
  }
}

}  // namespace

// Verbose tracing: the bytes of a request or reply, 32 to a line.
static void DumpBytes(const char* direction, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size(); at += 32) {
    std::fprintf(stderr, "host:   %s %06zx:", direction, at);
    for (size_t i = at; i < bytes.size() && i < at + 32; ++i)
      std::fprintf(stderr, " %02x", bytes[i]);
    std::fprintf(stderr, "\n");
  }
}

Server::Server(HANDLE bus, Model& model, bool verbose)
    : bus_(bus), model_(model), verbose_(verbose) {
  for (Slot& s : slots_) {
    // Manual reset: the event stays signalled after the wait has seen it, until issue() clears it.
    s.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The vector must not be resized after this, as the driver writes to its storage while a NEXT
    // is pending.
    s.buffer.resize(sizeof(vbus_request) + kInline);
  }
}

// CancelIo reaches only I/O started by the calling thread, so destroy the server on the thread
// that called run().
Server::~Server() {
  // Pending NEXT requests must end before their buffers go.
  CancelIo(bus_);
  for (Slot& s : slots_) {
    DWORD bytes;
    // Cancelling only asks; this waits until the driver has let go of the buffer and the
    // OVERLAPPED.
    GetOverlappedResult(bus_, &s.ov, &bytes, TRUE);
    CloseHandle(s.ov.hEvent);
  }
}

// Returns 0 both for a pending request and for one that completed at once; either way the event
// reports the record to run().
DWORD Server::issue(Slot& slot) {
  ResetEvent(slot.ov.hEvent);
  if (DeviceIoControl(bus_, VBUS_IOCTL_NEXT, nullptr, 0, slot.buffer.data(),
                      static_cast<DWORD>(slot.buffer.size()), nullptr, &slot.ov))
    return 0;  // the event is set; the loop picks it up
  DWORD error = GetLastError();
  return error == ERROR_IO_PENDING ? 0 : error;
}

void Server::reply(uint64_t id, int32_t status, uint32_t information,
                   std::span<const uint8_t> data) {
  DWORD error = bus_reply(bus_, id, status, information, data);
  if (verbose_)
    std::fprintf(stderr, "host: reply id=%llu status=0x%08lx count=%u data=%zu -> %lu\n",
                 static_cast<unsigned long long>(id), static_cast<unsigned long>(status),
                 information, data.size(), error);
  if (verbose_) DumpBytes("out", data);
  // NOT_FOUND: the request was cancelled while the model worked on it, which is normal.
  if (error && error != ERROR_NOT_FOUND)
    std::fprintf(stderr, "host: reply to %llu failed, error %lu\n",
                 static_cast<unsigned long long>(id), error);
}

void Server::handle(const uint8_t* record, DWORD bytes) {
  // Too short to hold a header, so there is no id to answer.
  if (bytes < sizeof(vbus_request)) return;
  vbus_request r;
  std::memcpy(&r, record, sizeof(r));
  // The model and the trace take the serial as a C string.
  r.serial[VBUS_SERIAL_SIZE - 1] = 0;
  if (verbose_)
    std::fprintf(stderr, "host: %s %s id=%llu code=0x%x in=%u out=%u\n", kind_name(r.kind),
                 r.serial, static_cast<unsigned long long>(r.id), r.code, r.in_length,
                 r.out_length);

  switch (r.kind) {
    case VBUS_KIND_CANCEL:
      model_.cancelled(*this, r.id, r.serial);
      return;
    case VBUS_KIND_ABORTED:
      model_.aborted(*this, r.id, r.serial);
      return;
    case VBUS_KIND_ARRIVAL:
      model_.arrived(*this, r.serial);
      return;
    case VBUS_KIND_REMOVAL:
      model_.removed(*this, r.serial);
      return;
    default:
      break;
  }

  input_.assign(record + sizeof(r), record + sizeof(r) + r.data_length);
  // With in_length 100000 and 65536 bytes inline, fetching starts at offset 65536 for the other
  // 34464. A fetch may return less than asked; one of zero bytes must end the loop, or `at` would
  // stand still.
  if (r.in_length > r.data_length) {
    input_.resize(r.in_length);
    IoResult got{0, 0};
    for (uint32_t at = r.data_length; at < r.in_length; at += got.bytes) {
      got = bus_fetch(bus_, r.id, at, std::span(input_).subspan(at));
      if (got.error || got.bytes == 0) return;  // cancelled meanwhile; a CANCEL notice follows
    }
  }
  if (verbose_) DumpBytes("in", input_);
  // The span points into input_, which the next request overwrites: a model that answers later
  // must copy what it needs.
  model_.request(*this, r, input_);
}

DWORD Server::run(HANDLE stop, HANDLE ready) {
  for (Slot& s : slots_)
    if (DWORD error = issue(s)) return error;
  SetEvent(ready);

  // Records complete on several slots; the bus numbers them, and they are handled in that order
  // so that, e.g., a cancel notice is seen before a later request that depends on it.
  uint32_t next = 1;
  // done[i]: slot i holds a record not yet handled. Its event is still signalled, so it is left
  // out of the wait, which would otherwise return at once.
  std::array<bool, kSlots> done{};
  for (;;) {
    std::array<HANDLE, kSlots + 1> waits;
    std::array<size_t, kSlots> slot_of;
    DWORD count = 0;
    for (size_t i = 0; i < kSlots; ++i)
      if (!done[i]) {
        // With slot 1 done, waits holds the events of slots 0, 2 and 3, then stop; wait index 1
        // then means slot 2.
        slot_of[count] = i;
        waits[count++] = slots_[i].ov.hEvent;
      }
    // The lowest signalled index wins, so completed records are taken before a stop.
    waits[count] = stop;
    uint32_t tick = model_.tick_in_ms();
    DWORD w = WaitForMultipleObjects(count + 1, waits.data(), FALSE,
                                     tick == Model::kNoTick ? INFINITE : tick);
    if (w == WAIT_TIMEOUT) {
      model_.tick(*this);
      continue;
    }
    if (w == WAIT_OBJECT_0 + count) return 0;
    if (w > WAIT_OBJECT_0 + count) return GetLastError();
    Slot& slot = slots_[slot_of[w - WAIT_OBJECT_0]];
    if (!GetOverlappedResult(bus_, &slot.ov, &slot.bytes, FALSE)) return GetLastError();
    done[slot_of[w - WAIT_OBJECT_0]] = true;

    // Passes repeat until one handles nothing. With next at 5, record 6 in slot 0 and 5 in slot 2,
    // the first pass handles 5 and the second 6.
    for (bool progress = true; progress;) {
      progress = false;
      for (size_t i = 0; i < kSlots; ++i) {
        if (!done[i]) continue;
        const auto* r = reinterpret_cast<const vbus_request*>(slots_[i].buffer.data());
        // A short record has no sequence to compare: it is dropped without advancing next, and its
        // slot is issued again.
        bool whole = slots_[i].bytes >= sizeof(vbus_request);
        if (whole && r->sequence != next) continue;
        if (whole) {
          handle(slots_[i].buffer.data(), slots_[i].bytes);
          ++next;
        }
        done[i] = false;
        if (DWORD error = issue(slots_[i])) return error;
        progress = true;
      }
    }
  }
}

}  // namespace zorbelt::wine
