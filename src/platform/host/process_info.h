// Host stand-in for what Windows tells about a process (GetCurrentProcessId, GetProcessTimes,
// GetExitCodeProcess): its ID and its start time, enough to tell a live process from a dead one
// whose ID was given to another.
#pragma once

#include <cstdint>

extern "C" {

std::uint32_t zorbelt_host_current_process_id();

// The start time of the running process `pid` (in clock ticks since boot). False when no process
// has that ID or it has already ended (a zombie waiting for its parent counts as ended).
bool zorbelt_host_process_start(std::uint32_t pid, std::uint64_t* start);
}
