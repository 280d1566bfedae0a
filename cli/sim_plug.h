// For the tour: a simulated adapter plugged for the duration when none is present. Only the host
// build has a simulated bus; elsewhere nothing is plugged.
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

}  // namespace zorbelt::cli
