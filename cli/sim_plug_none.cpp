// Builds without a simulated bus (Windows): the tour needs a real adapter, or the virtual bus.
#include "sim_plug.h"

namespace zorbelt::cli {

std::unique_ptr<SimulatedAdapter> plug_simulated_adapter(const std::string&, std::string* why) {
  *why = "this build has no simulated bus; plug in an adapter";
  return nullptr;
}

double simulated_bus_limit() {
  return 0;
}

}  // namespace zorbelt::cli
