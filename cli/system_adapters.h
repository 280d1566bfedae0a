// The adapters the system lists right now (SetupAPI), with their device paths, which the table
// does not show.
#pragma once

#include <string>
#include <vector>

namespace zorbelt::cli {

struct SystemAdapter {
  std::string path;  // the device-interface path, upper case, as the library stores it
  std::string
      serial;  // the 8 characters after the product and '#', as Zorbelt_GetSerialNo gives them
  bool dfu = false;  // in firmware-update mode (product DF11): not the library's to open
};

// The adapters the system lists, in its order; those in firmware-update mode only `with_dfu`.
std::vector<SystemAdapter> system_adapters(bool with_dfu = false);

}  // namespace zorbelt::cli
