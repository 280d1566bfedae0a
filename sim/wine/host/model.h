// What the adapter host asks of an adapter model: one call per forwarded request and per notice.
// A model answers through the Replier, at once or later (a read can wait for data).
#pragma once

#include <cstdint>
#include <span>

#include "vbus_proto.h"

namespace zorbelt::wine {

class Replier {
 public:
  virtual ~Replier() = default;
  // Ends request `id`: `status` is an NTSTATUS, `information` the requester's byte count, `data`
  // goes to its buffer.
  virtual void reply(uint64_t id, int32_t status, uint32_t information,
                     std::span<const uint8_t> data) = 0;
};

class Model {
 public:
  virtual ~Model() = default;
  // `input` holds all in_length input bytes of a write or control request.
  virtual void request(Replier& out, const vbus_request& r, std::span<const uint8_t> input) = 0;
  // The requester cancelled request `id`: end it with a reply (cancelled, or normally) now or
  // later. A request already answered needs nothing.
  virtual void cancelled(Replier& out, uint64_t id, const char* serial) = 0;
  // The bus ended request `id` itself (its adapter went); forget it, no reply.
  virtual void aborted(Replier& out, uint64_t id, const char* serial) = 0;
  virtual void arrived(Replier& out, const char* serial) = 0;
  virtual void removed(Replier& out, const char* serial) = 0;

  // Timed completions: how long until tick() is due (kNoTick: nothing timed), and the tick.
  static constexpr uint32_t kNoTick = 0xFFFFFFFF;
  virtual uint32_t tick_in_ms() { return kNoTick; }
  virtual void tick(Replier&) {}
};

}  // namespace zorbelt::wine
