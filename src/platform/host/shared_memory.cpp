// Host stand-in: the library's shared data sections, as segments of the namespace's shared
// memory that live while any process has them mapped (see shared_memory.h).
#include "shared_memory.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "win32_host.h"
#include "zorbelt/sim/namespace_segment.h"

namespace {

struct Prepare {
  void (*initialise)(void*);
};

void prepare(void* memory, bool fresh, void* context) {
  if (fresh) static_cast<Prepare*>(context)->initialise(memory);
}

struct Section {
  void (*initialise)(void*);  // its module is the one that mapped the section
  zorbelt::sim::SegmentMapping mapping;
};

struct Sections {
  std::mutex mutex;
  std::vector<Section> mapped;
};

// Never freed: the library's own unload, at process exit, comes after static destructors.
Sections& sections() {
  static Sections* const all = new Sections;
  return *all;
}

std::atomic<bool> g_process_exiting{false};

// The code a caller of the table sees for a section the system could not give.
DWORD LastErrorFor(int cause) {
  switch (cause) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

const void* module_of(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

extern "C" void* zorbelt_host_map_shared_section(const char* name, std::size_t size,
                                                 void (*initialise)(void* memory)) {
  // Exit handlers run before the destructors of loaded modules: by the library's unload at exit
  // this one has said so.
  static const bool watching_exit = std::atexit([] { g_process_exiting.store(true); }) == 0;
  (void)watching_exit;
  Prepare context{initialise};
  std::string error;
  const std::string kind = std::string("section-") + name;
  zorbelt::sim::SegmentMapping mapping = zorbelt::sim::segment_open(
      kind.c_str(), size, zorbelt::sim::SegmentLife::WhileMapped, prepare, &context, &error);
  Sections& all = sections();
  std::lock_guard lock(all.mutex);
  if (mapping.memory == nullptr) {
    const DWORD code = LastErrorFor(errno);
    // Private memory would split the table between processes: the calls that need it fail, and
    // each is tried again. The reason is told once, and again whenever it changes.
    static std::string told;
    if (error != told) {
      std::fprintf(stderr, "zorbelt: shared section \"%s\": %s\n", name, error.c_str());
      told = error;
    }
    SetLastError(code);
    return nullptr;
  }
  // Not dladdr here: it takes the loader's lock, which an unload holds while it waits for the
  // monitor, and the monitor may be the thread mapping the section.
  all.mapped.push_back({initialise, mapping});
  return mapping.memory;
}

extern "C" void zorbelt_host_unmap_module_sections(const void* module_base) {
  if (g_process_exiting.load()) return;
  Sections& all = sections();
  std::lock_guard lock(all.mutex);
  // The unloading thread holds the loader's lock already: dladdr takes it again.
  std::erase_if(all.mapped, [module_base](const Section& section) {
    if (module_of(reinterpret_cast<const void*>(section.initialise)) != module_base) return false;
    munmap(section.mapping.memory, section.mapping.size);
    close(section.mapping.fd);  // with it goes the shared lock that says the section is in use
    return true;
  });
}
