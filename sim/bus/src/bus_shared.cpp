// Opening the namespace's bus, its robust lock, process identities and the futex calls.
#include "bus_shared.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "zorbelt/sim/namespace_segment.h"

namespace zorbelt::sim::detail {
namespace {

// Runs while no other process is opening the segment, so the mutex cannot be initialised twice. A
// segment that already carries the magic is left untouched, because other processes may be holding
// its mutex. The magic is stored last, after the fields it vouches for.
void prepare(void* memory, bool fresh, void*) {
  auto* b = static_cast<BusShared*>(memory);
  if (!fresh && b->magic == kBusMagic) return;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&b->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  b->next_plug_order = 1;
  b->next_open_id = 1;
  b->layout = kBusLayout;
  b->magic = kBusMagic;
}

BusShared* open_bus() {
  std::string error;
  SegmentMapping m =
      segment_open("bus", sizeof(BusShared), SegmentLife::Persistent, prepare, nullptr, &error);
  if (m.memory == nullptr) {
    std::fprintf(stderr, "zorbelt simulated bus: %s\n", error.c_str());
    return nullptr;
  }
  auto* b = static_cast<BusShared*>(m.memory);
  // The segment is persistent and can outlast the program that made it, and prepare() leaves an
  // existing one alone. A program with other structures may therefore meet it here and must not
  // read it with the wrong offsets.
  if (b->layout != kBusLayout) {
    std::fprintf(stderr, "zorbelt simulated bus: %s has layout %u, expected %u\n",
                 segment_path("bus").c_str(), b->layout, kBusLayout);
    return nullptr;
  }
  return b;
}

// Reads the state and start time (fields 3 and 22) of /proc/<pid>/stat.
bool read_stat(uint32_t pid, char* state, uint64_t* start) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  // "pid (name) state ...": the name may hold ')' and spaces, so fields count from the last ')'.
  char* p = std::strrchr(line, ')');
  if (p == nullptr) return false;
  // Counting starts at 2 because the name before the last ')' is field 2: the first token after it
  // is the state, field 3.
  int field = 2;
  char* saved = nullptr;
  for (char* token = strtok_r(p + 1, " ", &saved); token != nullptr;
       token = strtok_r(nullptr, " ", &saved)) {
    ++field;
    if (field == 3) *state = token[0];
    if (field == 22) {
      *start = std::strtoull(token, nullptr, 10);
      return true;
    }
  }
  return false;
}

}  // namespace

BusShared* bus() {
  // Initialised once, even with several threads calling. A null result is kept too, so a failed
  // open is not tried again in this process.
  static BusShared* const instance = open_bus();
  return instance;
}

void lock(BusShared& b) {
  // EOWNERDEAD still gives this caller the lock. Unless it is marked consistent before the unlock,
  // the mutex becomes unusable for every process. What the dead holder had half written is not
  // repaired.
  if (pthread_mutex_lock(&b.mutex) == EOWNERDEAD) pthread_mutex_consistent(&b.mutex);
}

void unlock(BusShared& b) {
  pthread_mutex_unlock(&b.mutex);
}

ProcessId current_process() {
  const auto pid = static_cast<uint32_t>(getpid());
  // Read once per process; a forked child reads its own.
  static std::atomic<uint32_t> cached_pid{0};
  static std::atomic<uint64_t> cached_start{0};
  if (cached_pid.load(std::memory_order_relaxed) != pid) {
    char state = 0;
    uint64_t start = 0;
    read_stat(pid, &state, &start);
    cached_start.store(start, std::memory_order_relaxed);
    cached_pid.store(pid, std::memory_order_relaxed);
  }
  return ProcessId{pid, 0, cached_start.load(std::memory_order_relaxed)};
}

// A reused ID does not pass for the old process: recorded with start 5000 and now found with 9000,
// it counts as dead. A recorded start of 0 means it could not be read, and then the ID alone
// decides.
bool process_alive(const ProcessId& who) {
  if (who.pid == 0) return false;
  char state = 0;
  uint64_t start = 0;
  if (!read_stat(who.pid, &state, &start)) return false;
  if (state == 'Z' || state == 'X') return false;  // ended, waiting for its parent
  return who.start == 0 || start == who.start;
}

// A negative timeout waits without limit; 1500 gives 1 s and 500000000 ns. The call returns at
// once when the word no longer holds `expected`. The result is dropped, so a wake, a timeout and a
// signal look alike and the caller must check its condition again. The futex is not marked private
// because the word is shared between processes.
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, int timeout_ms) {
  timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected,
          timeout_ms < 0 ? nullptr : &limit, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zorbelt::sim::detail
