// The adapters the system lists right now (SetupAPI), with their device paths, which the table
// does not show.
#pragma once

#include <string>
#include <vector>

namespace zorbelt::cli {

struct SystemAdapter {
  std::string path;    // the device-interface path, upper case, as the library stores it
  std::string serial;  // the 8 characters after "PID_8001#", as Zorbelt_GetSerialNo gives them
};

std::vector<SystemAdapter> system_adapters();

}  // namespace zorbelt::cli
