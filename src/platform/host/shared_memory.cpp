// Host stand-in: the library's shared data sections, as segments of the namespace's shared
// memory that live while any process has them mapped (see shared_memory.h).
#include "shared_memory.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zorbelt/sim/namespace_segment.h"

namespace {

struct Prepare {
  void (*initialise)(void*);
};

void prepare(void* memory, bool fresh, void* context) {
  if (fresh) static_cast<Prepare*>(context)->initialise(memory);
}

}  // namespace

extern "C" void* zorbelt_host_map_shared_section(const char* name, std::size_t size,
                                                 void (*initialise)(void* memory)) {
  Prepare context{initialise};
  std::string error;
  const std::string kind = std::string("section-") + name;
  zorbelt::sim::SegmentMapping mapping = zorbelt::sim::segment_open(
      kind.c_str(), size, zorbelt::sim::SegmentLife::WhileMapped, prepare, &context, &error);
  if (mapping.memory == nullptr) {
    // Going on with private memory would split the table between processes, and using a
    // segment someone else can write is what the check is for: stop here, saying why.
    std::fprintf(stderr, "zorbelt: shared section \"%s\": %s\n", name, error.c_str());
    std::abort();
  }
  return mapping.memory;
}
