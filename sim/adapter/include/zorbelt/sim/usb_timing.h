// USB full-speed time for a simulated adapter. Off by default: requests complete at once, which
// keeps the tests fast. Switched on per adapter, every request is placed into the bus's frames and
// completes, in real time, at the end of the frame that carries its last packet:
//  - Frames are 1 ms long, numbered on the bus clock (frame = now_ns / kUsbFrameNs).
//  - A bulk transfer of n bytes is max(1, ceil(n / 64)) packets. A frame carries at most
//    kFullSpeedPacketsPerFrame of them, both directions together, in the order the requests were
//    issued, from the frame a request is issued in.
//  - What the adapter sends (a reply, a read data phase, the bytes of an SPI exchange) goes no
//    earlier than the frame after the one that carried the last packet written to it.
//  - A read with nothing to deliver stays pending until it is cancelled, as a bulk IN transfer
//    does.
//  - A request cancelled before it completes gives the frames it had not yet used back to the
//    bus, when no request was placed after it.
//  - A control request is a control transfer: it takes a frame of its own, the first without bulk
//    packets in it.
//  - The adapter acts on a request when it completes; the flash's busy times run as without the
//    model.
// Scripted faults still decide the fate of the requests they match.
#pragma once

#include <cstdint>

namespace zorbelt::sim {

struct AdapterState;

enum class UsbSpeed : uint8_t {
  Instant = 0,    // every request completes inside its call (the default)
  FullSpeed = 1,  // 12 Mbit/s bulk pipe, 1 ms frames
};

inline constexpr uint64_t kUsbFrameNs = 1'000'000;
inline constexpr uint32_t kUsbPacketSize = 64;
inline constexpr uint32_t kFullSpeedPacketsPerFrame = 19;
// Bytes per second of bulk data the frames carry at most: 1.216 MB/s.
inline constexpr uint64_t kFullSpeedBytesPerSecond =
    uint64_t{kFullSpeedPacketsPerFrame} * kUsbPacketSize * (1'000'000'000 / kUsbFrameNs);

void adapter_set_usb(AdapterState& s, UsbSpeed speed);
UsbSpeed adapter_usb(const AdapterState& s);

// "instant" and "full-speed", as the tools take them.
bool usb_speed_from_name(const char* name, UsbSpeed* out);
const char* usb_speed_name(UsbSpeed speed);

// The frame arithmetic, on its own.
struct UsbFrames {
  uint64_t frame = 0;  // the last frame holding packets
  uint32_t used = 0;   // packets in it
};
inline uint64_t usb_frame_of(uint64_t now_ns) {
  return now_ns / kUsbFrameNs;
}
inline uint64_t usb_frame_end_ns(uint64_t frame) {
  return (frame + 1) * kUsbFrameNs;
}
inline uint32_t usb_packets(uint32_t bytes) {
  return bytes == 0 ? 1 : (bytes - 1) / kUsbPacketSize + 1;
}
// Places `packets` bulk packets no earlier than frame `earliest`; returns the frame of the last.
uint64_t usb_place_bulk(UsbFrames& bus, uint64_t earliest, uint32_t packets);
// Places a control transfer no earlier than frame `earliest`; returns its frame.
uint64_t usb_place_control(UsbFrames& bus, uint64_t earliest);

}  // namespace zorbelt::sim
