// The loopback adapter.
#include "echo_model.h"

#include <algorithm>

namespace zorbelt::wine {

// Pairs the oldest read with the oldest bytes and replies with what is there: with 10 bytes
// queued, reads of 4 and 64 get 4 and 6. Write boundaries are not kept, and on return at least one
// of the two queues is empty.
void EchoModel::serve_reads(Replier& out, Adapter& a) {
  while (!a.reads.empty() && !a.queued.empty()) {
    ParkedRead read = a.reads.front();
    a.reads.pop_front();
    size_t n = std::min<size_t>(read.length, a.queued.size());
    std::vector<uint8_t> data(a.queued.begin(), a.queued.begin() + static_cast<long>(n));
    a.queued.erase(a.queued.begin(), a.queued.begin() + static_cast<long>(n));
    out.reply(read.id, VBUS_STATUS_SUCCESS, static_cast<uint32_t>(n), data);
  }
}

void EchoModel::request(Replier& out, const vbus_request& r, std::span<const uint8_t> input) {
  // Creates the entry if the serial is new; unlike in AdapterModel, the key is case-sensitive.
  Adapter& a = adapters_[r.serial];
  switch (r.kind) {
    case VBUS_KIND_WRITE:
      a.queued.insert(a.queued.end(), input.begin(), input.end());
      out.reply(r.id, VBUS_STATUS_SUCCESS, static_cast<uint32_t>(input.size()), {});
      serve_reads(out, a);
      return;
    case VBUS_KIND_READ:
      // Queued even when bytes are ready, so serve_reads() alone answers reads, in order.
      a.reads.push_back({r.id, r.out_length});
      serve_reads(out, a);
      return;
    case VBUS_KIND_CONTROL:
      if (r.code == kEchoQueuedCode) {
        out.reply(r.id, VBUS_STATUS_SUCCESS, static_cast<uint32_t>(a.queued.size()), {});
      } else {
        // Any other code echoes its input into its output.
        size_t n = std::min<size_t>(input.size(), r.out_length);
        out.reply(r.id, VBUS_STATUS_SUCCESS, static_cast<uint32_t>(n), input.first(n));
      }
      return;
    default:
      out.reply(r.id, VBUS_STATUS_INVALID_DEVICE_REQUEST, 0, {});
  }
}

// False means the read was answered already or never parked, so cancelled() sends no second reply
// for it.
bool EchoModel::drop_read(uint64_t id, const char* serial) {
  auto it = adapters_.find(serial);
  if (it == adapters_.end()) return false;
  auto& reads = it->second.reads;
  auto at =
      std::find_if(reads.begin(), reads.end(), [id](const ParkedRead& p) { return p.id == id; });
  if (at == reads.end()) return false;
  reads.erase(at);
  return true;
}

void EchoModel::cancelled(Replier& out, uint64_t id, const char* serial) {
  // Only parked reads are still held; everything else was answered at once.
  if (drop_read(id, serial)) out.reply(id, VBUS_STATUS_CANCELLED, 0, {});
}

void EchoModel::aborted(Replier&, uint64_t id, const char* serial) {
  // The result is ignored: an aborted read is dropped without a reply.
  drop_read(id, serial);
}

void EchoModel::arrived(Replier&, const char* serial) {
  // Replaces any earlier entry, so a replugged adapter starts with no leftover bytes or reads.
  adapters_[serial] = Adapter{};
}

void EchoModel::removed(Replier&, const char* serial) {
  adapters_.erase(serial);
}

}  // namespace zorbelt::wine
