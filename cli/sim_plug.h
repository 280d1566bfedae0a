// For the tour: a simulated adapter plugged for the duration when none is present; for closing
// lines: the bus limit of a simulated adapter that keeps USB time. Only the host build has a
// simulated bus; elsewhere nothing is plugged and no adapter keeps time.
#pragma once

#include <memory>
#include <string>

namespace zorbelt::cli {

class SimulatedAdapter {
 public:
  virtual ~SimulatedAdapter() = default;  // unplugs it
  virtual const std::string& serial() const = 0;
};

// Plugs a simulated adapter with this serial number and returns it; null when this build has no
// simulated bus or the bus could not be reached (`why` then says so).
std::unique_ptr<SimulatedAdapter> plug_simulated_adapter(const std::string& serial,
                                                         std::string* why);

// Bytes per second at most that the USB bus carries to the simulated adapter this process has
// open, when it keeps USB time; 0 when it does not (or there is none, or it is a real one).
double simulated_bus_limit();

}  // namespace zorbelt::cli
