// Simulated buses of their own for test processes: a namespace is a name under which the
// stand-in keeps one "machine" (its bus, its shared table) in shared memory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "zorbelt/sim/bus.h"

namespace zorbelt::test {

// Gives this process a bus of its own before anything maps it, named after `what` and this
// process; removed again at exit.
inline void UseOwnNamespace(const char* what) {
  const std::string name = std::string(what) + "-" + std::to_string(getpid());
  setenv("ZORBELT_HOST_NAMESPACE", name.c_str(), 1);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { sim::bus_remove_namespace(); });
  }
}

// Removes the shared memory of namespace `ns`, which need not be this process's own.
inline void RemoveNamespace(const std::string& ns) {
  const char* own = std::getenv("ZORBELT_HOST_NAMESPACE");
  const std::string saved = own != nullptr ? own : "";
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  sim::bus_remove_namespace();
  if (own != nullptr) {
    setenv("ZORBELT_HOST_NAMESPACE", saved.c_str(), 1);
  } else {
    unsetenv("ZORBELT_HOST_NAMESPACE");
  }
}

}  // namespace zorbelt::test
