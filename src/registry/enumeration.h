// USB2InterfaceEnumerateDevices: the one-time fill of the shared table with the adapters present.
#pragma once

namespace zorbelt {

// Runs once for the shared table, in the first process that gets here; every later call writes
// its entry line only.
void USB2InterfaceEnumerateDevices();

}  // namespace zorbelt
