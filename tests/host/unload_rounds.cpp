// A program that loads the library, opens and closes an adapter and unloads the library, round
// after round, as a plug-in host does: whatever a load takes (descriptors, mappings, threads)
// must be given back by its unload, or the rounds run out of descriptors.
//   unload_rounds LIBRARY ROUNDS
// Prints the counts after the first round and after the last; ends 1 if they differ or a round
// fails.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zorbelt.h"

namespace {

struct Counts {
  int descriptors = 0, mappings = 0, threads = 0;  // mappings: of files
  int free_keys = 0;                               // thread keys the process can still create
  long handles = -1;  // open in the host's stand-in for the system (events, mutexes, devices)
  bool operator==(const Counts&) const = default;
};

// The stand-in stays loaded once the library has loaded it, as a system library does; it counts
// the process's open handles (zorbelt::host::handle_count).
long open_handles() {
  void* system = dlopen("libzorbelt_win32.so", RTLD_NOW | RTLD_NOLOAD);
  if (system == nullptr) return -1;
  using Count = std::size_t (*)(bool (*)(const void*));
  auto count = reinterpret_cast<Count>(
      dlsym(system, "_ZN7zorbelt4host12handle_countEPFbRKNS0_12KernelObjectEE"));
  const long open =
      count != nullptr ? static_cast<long>(count([](const void*) { return true; })) : -1;
  dlclose(system);
  return open;
}

int threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// A thread that an unload ended may still be on its way out of the system for a moment: the
// fewest seen over a fifth of a second are the threads that stay.
int lasting_threads() {
  int fewest = threads_now();
  for (int i = 0; i < 10; ++i) {
    usleep(20000);
    const int now = threads_now();
    if (now < fewest) fewest = now;
  }
  return fewest;
}

// Takes every thread key still free, then gives them back.
int free_thread_keys() {
  static pthread_key_t taken[PTHREAD_KEYS_MAX];
  int count = 0;
  while (count < PTHREAD_KEYS_MAX && pthread_key_create(&taken[count], nullptr) == 0) ++count;
  for (int i = 0; i < count; ++i) pthread_key_delete(taken[i]);
  return count;
}

Counts count_now() {
  Counts c;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++c.descriptors;
    closedir(dir);
  }
  // Mappings of files: shared-memory segments and modules. Anonymous memory is the heap's (and
  // the sanitizer's, which grows as it likes); the leak check looks after that.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(" /") != std::string::npos) ++c.mappings;
  c.handles = open_handles();
  c.free_keys = free_thread_keys();
  c.threads = lasting_threads();
  return c;
}

void print(const char* when, const Counts& c) {
  std::printf(
      "%s: %d descriptors, %d mappings of files, %d threads, %ld handles, %d free thread keys\n",
      when, c.descriptors, c.mappings, c.threads, c.handles, c.free_keys);
}

// One load, open, close and unload; false, saying why, if a step fails.
bool round(const char* library, int number) {
  void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "round %d: dlopen: %s\n", number, dlerror());
    return false;
  }
  auto open = reinterpret_cast<decltype(&Zorbelt_OpenDevice)>(dlsym(module, "Zorbelt_OpenDevice"));
  auto close =
      reinterpret_cast<decltype(&Zorbelt_CloseDevice)>(dlsym(module, "Zorbelt_CloseDevice"));
  const DeviceIndex index = open();
  if (index == INVALID_DEVICE_INDEX) {
    std::fprintf(stderr, "round %d: Zorbelt_OpenDevice found no adapter to open\n", number);
    return false;
  }
  close(index);
  dlclose(module);
  if (dlopen(library, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    std::fprintf(stderr, "round %d: the library is still loaded after dlclose\n", number);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unload_rounds LIBRARY ROUNDS\n");
    return 2;
  }
  const int rounds = std::atoi(argv[2]);
  // The first round makes what a process keeps once (the system's own state); later rounds add
  // nothing to it.
  if (!round(argv[1], 1)) return 1;
  const Counts first = count_now();
  print("after round 1", first);
  if (first.handles < 0) {
    std::fprintf(stderr, "the stand-in's handle count cannot be read\n");
    return 1;
  }
  for (int i = 2; i <= rounds; ++i)
    if (!round(argv[1], i)) return 1;
  const Counts last = count_now();
  print(("after round " + std::to_string(rounds)).c_str(), last);
  return last == first ? 0 : 1;
}
