// The host build: plugs a simulated adapter on the simulated bus of this namespace, and unplugs
// it again when the tour ends.
#include <unistd.h>

#include "sim_plug.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt::cli {
namespace {

class HostSimulatedAdapter final : public SimulatedAdapter {
 public:
  explicit HostSimulatedAdapter(std::string serial) : serial_(std::move(serial)) {}
  ~HostSimulatedAdapter() override { sim::bus_unplug(serial_.c_str()); }
  const std::string& serial() const override { return serial_; }

 private:
  std::string serial_;
};

}  // namespace

std::unique_ptr<SimulatedAdapter> plug_simulated_adapter(const std::string& serial,
                                                         std::string* why) {
  // bus_plug returns once this process's monitor has seen the arrival: the table has the slot.
  if (!sim::bus_plug(serial.c_str())) {
    *why = "the simulated bus refused to plug " + serial;
    return nullptr;
  }
  return std::make_unique<HostSimulatedAdapter>(serial);
}

double simulated_bus_limit() {
  for (const sim::BusDevice& d : sim::bus_list()) {
    if (!d.adapter || d.opens == 0 || d.open_pid != static_cast<uint32_t>(getpid())) continue;
    sim::UsbSpeed speed = sim::UsbSpeed::Instant;
    sim::with_adapter(d.instance.c_str(), [&](sim::AdapterState& s) { speed = adapter_usb(s); });
    if (speed == sim::UsbSpeed::FullSpeed) return double(sim::kFullSpeedBytesPerSecond);
  }
  return 0;
}

}  // namespace zorbelt::cli
