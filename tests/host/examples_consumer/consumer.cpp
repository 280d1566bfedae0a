// Prints the library's build text and the adapters through the C++ wrapper.
#include <cstdio>

#include "zorbelt.hpp"

int main() {
  std::printf("%s\n%zu adapters\n", zorbelt::library_version().c_str(), zorbelt::adapters().size());
  return 0;
}
