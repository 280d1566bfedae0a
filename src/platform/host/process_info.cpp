// Host stand-in: process IDs and start times, read from /proc.
#include "process_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" std::uint32_t zorbelt_host_current_process_id() {
  return static_cast<std::uint32_t>(getpid());
}

extern "C" bool zorbelt_host_process_start(std::uint32_t pid, std::uint64_t* start) {
  if (pid == 0) return false;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  // "pid (name) state ...": the name may hold spaces and parentheses, so fields count from the
  // last ')'. The state is field 3, the start time field 22.
  const char* p = std::strrchr(line, ')');
  if (p == nullptr) return false;
  char state = 0;
  unsigned long long started = 0;
  if (std::sscanf(
          p + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
          &state, &started) != 2) {
    return false;
  }
  if (state == 'Z' || state == 'X') return false;
  *start = started;
  return true;
}
