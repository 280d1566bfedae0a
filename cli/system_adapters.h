// The adapters the system lists right now (SetupAPI), with their device paths. The library fills
// its table from the same list on its monitor thread, after the program has started: the tool
// waits for that first enumeration to catch up before it reads the table.
#pragma once

#include <string>
#include <vector>

namespace zorbelt::cli {

struct SystemAdapter {
  std::string path;    // the device-interface path, upper case, as the library stores it
  std::string serial;  // the 8 characters after "PID_8001#", as Zorbelt_GetSerialNo gives them
};

std::vector<SystemAdapter> system_adapters();

// Waits, up to two seconds, until every adapter the system lists (the first ten) has a slot in
// the device table. Returns the system's list.
std::vector<SystemAdapter> wait_for_table();

}  // namespace zorbelt::cli
