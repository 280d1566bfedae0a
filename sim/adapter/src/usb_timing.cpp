// USB full-speed frames: where each request's packets go, and so when it completes.
#include "zorbelt/sim/usb_timing.h"

#include <cstring>
#include <initializer_list>

#include "internal.h"

namespace zorbelt::sim {

void adapter_set_usb(AdapterState& s, UsbSpeed speed) {
  s.usb = UsbState{};
  s.usb.speed = speed;
}

UsbSpeed adapter_usb(const AdapterState& s) {
  return s.usb.speed;
}

bool usb_speed_from_name(const char* name, UsbSpeed* out) {
  for (UsbSpeed speed : {UsbSpeed::Instant, UsbSpeed::FullSpeed}) {
    if (name != nullptr && std::strcmp(name, usb_speed_name(speed)) == 0) {
      *out = speed;
      return true;
    }
  }
  return false;
}

const char* usb_speed_name(UsbSpeed speed) {
  return speed == UsbSpeed::FullSpeed ? "full-speed" : "instant";
}

uint64_t usb_place_bulk(UsbFrames& bus, uint64_t earliest, uint32_t packets) {
  if (earliest > bus.frame) {
    bus.frame = earliest;
    bus.used = 0;
  }
  // Fill what the current frame has left, then whole frames.
  const uint32_t room = kFullSpeedPacketsPerFrame - bus.used;
  if (packets <= room) {
    bus.used += packets;
    return bus.frame;
  }
  const uint32_t rest = packets - room;
  const uint32_t whole = (rest - 1) / kFullSpeedPacketsPerFrame;
  bus.frame += whole + 1;
  bus.used = rest - whole * kFullSpeedPacketsPerFrame;
  return bus.frame;
}

uint64_t usb_place_control(UsbFrames& bus, uint64_t earliest) {
  uint64_t frame = bus.used > 0 ? bus.frame + 1 : bus.frame;
  if (earliest > frame) frame = earliest;
  bus.frame = frame;
  bus.used = kFullSpeedPacketsPerFrame;
  return frame;
}

}  // namespace zorbelt::sim

namespace zorbelt::sim::detail {

namespace {

// Bytes a read of `len` would take off the pipe now; 0 when nothing waits.
uint32_t readable(const AdapterState& s, uint32_t len) {
  if (s.pipe.reply_count > 0) return min_u32(len, kPacketSize);
  if (s.pipe.in != InPhase::None) return min_u32(len, s.pipe.in_remaining);
  return 0;
}

}  // namespace

void usb_schedule(AdapterState& s, const Request& r, Fate& f) {
  UsbFrames bus{s.usb.frame, s.usb.used};
  const uint64_t now = usb_frame_of(r.now_ns);
  uint64_t last = now;
  switch (r.kind) {
    case RequestKind::Write:
      last = usb_place_bulk(bus, now, usb_packets(r.length));
      // The adapter answers no earlier than the next frame.
      if (last + 1 > s.usb.in_ready_frame) s.usb.in_ready_frame = last + 1;
      break;
    case RequestKind::Read: {
      const uint32_t n = readable(s, r.length);
      if (n == 0 && r.length > 0) {
        f.timing = Timing::UntilCancel;
        return;
      }
      last = usb_place_bulk(bus, now > s.usb.in_ready_frame ? now : s.usb.in_ready_frame,
                            usb_packets(n));
      break;
    }
    case RequestKind::Control:
      last = usb_place_control(bus, now);
      break;
  }
  s.usb.frame_before = s.usb.frame;
  s.usb.used_before = s.usb.used;
  s.usb.last_seq = f.seq;
  s.usb.frame = bus.frame;
  s.usb.used = bus.used;
  f.timing = Timing::At;
  f.due_ns = usb_frame_end_ns(last);
}

void usb_release(AdapterState& s, const Fate& f) {
  // Packets of requests placed after it cannot move forward: only the last gives frames back.
  if (f.timing != Timing::At || f.seq != s.usb.last_seq) return;
  s.usb.frame = s.usb.frame_before;
  s.usb.used = s.usb.used_before;
  s.usb.last_seq = 0;
}

}  // namespace zorbelt::sim::detail
