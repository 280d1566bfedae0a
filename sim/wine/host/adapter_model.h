// The simulated adapter behind the virtual bus: each child's requests go to the transport-free
// adapter model in shared memory (see sim_shared.h), with its scripted fates played out in time.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "model.h"
#include "sim_shared.h"
#include "zorbelt/sim/adapter.h"

namespace zorbelt::wine {

class AdapterModel : public Model {
 public:
  // `bus` (not owned) is used to swap an adapter for its firmware-update device.
  // Every adapter served keeps the time of a USB bus of speed `usb` (Instant: none).
  AdapterModel(HANDLE bus, sim::UsbSpeed usb) : bus_(bus), usb_(usb) {}

  void request(Replier& out, const vbus_request& r, std::span<const uint8_t> input) override;
  void cancelled(Replier& out, uint64_t id, const char* serial) override;
  void aborted(Replier& out, uint64_t id, const char* serial) override;
  void arrived(Replier& out, const char* serial) override;
  void removed(Replier& out, const char* serial) override;
  uint32_t tick_in_ms() override;
  void tick(Replier& out) override;

 private:
  // A request the model has begun and not yet completed.
  struct Held {
    uint64_t id;
    sim::Fate fate;
    uint32_t kind;  // VBUS_KIND_*
    uint32_t code;
    uint32_t out_length;
    std::vector<uint8_t> input;
    uint64_t due_ns = 0;  // complete then; 0: not timed
    bool parked = false;  // a read waiting for something to read, as a pipe does
    bool cancel_seen = false;
  };
  struct Adapter {
    std::string serial;
    SharedAdapter shared;
    std::vector<Held> held;
  };

  Adapter& adapter(const char* serial);
  Adapter* holder_of(uint64_t id, const char* serial, size_t* index);
  // Completes held request `i` through the model and replies; lock held. True if the adapter
  // left the bus.
  bool finish(Replier& out, Adapter& a, size_t i);
  void serve_parked(Replier& out, Adapter& a);
  void leave_bus(const std::string& serial);

  HANDLE bus_;
  sim::UsbSpeed usb_;
  std::map<std::string, Adapter> adapters_;  // by upper-case serial
};

}  // namespace zorbelt::wine
