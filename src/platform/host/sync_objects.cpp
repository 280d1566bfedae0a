// Host stand-in: named mutexes over robust process-shared mutexes in the namespace's "objects"
// segment, which lives while any process has it mapped (as named objects live while a handle is
// open). A robust mutex reports a holder that ended as EOWNERDEAD: that is WAIT_ABANDONED.
#include "sync_objects.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "handle_table.h"
#include "kernel_objects.h"
#include "zorbelt/sim/namespace_segment.h"

namespace {

using zorbelt::host::handle_insert;
using zorbelt::host::handle_lookup_as;

constexpr unsigned kMaxNamed = 64;
constexpr unsigned kNameSize = 128;

// One slot of the shared table. The name is stored inline because the processes may map the
// segment at different addresses. A name once entered keeps its slot for as long as the segment
// lives.
struct NamedEntry {
  char name[kNameSize];  // empty: free
  pthread_mutex_t mutex;
};

// The layout of the "objects" segment. Every process that maps it must agree on this layout, so a
// change to a field or to either constant affects them all.
struct ObjectTable {
  pthread_mutex_t guard;  // guards the names
  NamedEntry entries[kMaxNamed];
};

// Recursive, so the owner can acquire again and must release as often; robust, so a holder's end
// is reported and does not block the next waiter for good. May run only once for a mutex, before
// anyone else can reach it.
void init_mutex(pthread_mutex_t* m, bool shared) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(m, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Only the first process sets up the guard: doing it again would reset a lock that others may
// hold. The entries are left as they come, so they count on fresh memory being zero, which reads
// as 64 free slots.
void prepare(void* memory, bool fresh, void*) {
  if (fresh) init_mutex(&static_cast<ObjectTable*>(memory)->guard, true);
}

// Mapped at the first use, once per process. A failure is kept too: the null stays, and later
// calls for named mutexes fail without another try.
ObjectTable* objects() {
  static ObjectTable* const table = [] {
    std::string error;
    auto mapping = zorbelt::sim::segment_open("objects", sizeof(ObjectTable),
                                              zorbelt::sim::SegmentLife::WhileMapped, prepare,
                                              nullptr, &error);
    if (mapping.memory == nullptr)
      std::fprintf(stderr, "zorbelt: named objects: %s\n", error.c_str());
    return static_cast<ObjectTable*>(mapping.memory);
  }();
  return table;
}

// Acquires `m`: 0, EOWNERDEAD (acquired, abandoned by its holder), ETIMEDOUT or another error.
int acquire(pthread_mutex_t* m, DWORD milliseconds) {
  int result;
  if (milliseconds == INFINITE) {
    result = pthread_mutex_lock(m);
  } else if (milliseconds == 0) {
    result = pthread_mutex_trylock(m);
    // A mutex held elsewhere counts as a wait of zero length that ran out, so callers see one code
    // for both.
    if (result == EBUSY) result = ETIMEDOUT;
  } else {
    timespec limit{};
    // pthread_mutex_timedlock takes a point in time on this clock, not a duration.
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += milliseconds / 1000;
    limit.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Nanoseconds must stay below one second. At 10.7 s, a wait of 2500 ms gives 12 s and
    // 1,200,000,000 ns, which becomes 13 s and 200,000,000 ns.
    if (limit.tv_nsec >= 1000000000L) {
      limit.tv_sec += 1;
      limit.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_timedlock(m, &limit);
  }
  // The lock is held at this point. Unlocking it without this call would make the mutex unusable
  // for everyone from then on.
  if (result == EOWNERDEAD) pthread_mutex_consistent(m);
  return result;
}

// One handle's view of a mutex. Several objects, in one process or many, may point at the same
// table entry; an unnamed mutex lives inside its object and goes with it.
struct Mutex : zorbelt::host::SelfWaiting {
  pthread_mutex_t* mutex = nullptr;      // in the objects segment, or `own`
  std::unique_ptr<pthread_mutex_t> own;  // an unnamed mutex

  DWORD wait(DWORD milliseconds) override {
    switch (acquire(mutex, milliseconds)) {
      case 0:
        return WAIT_OBJECT_0;
      case EOWNERDEAD:
        // The caller owns the mutex here just as with WAIT_OBJECT_0, and has to release it.
        return WAIT_ABANDONED;
      case ETIMEDOUT:
        return WAIT_TIMEOUT;
      default:
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
  }
};

// The entry named `name`, made if `create`; `existed` tells which.
pthread_mutex_t* find(const char* name, bool create, bool* existed) {
  ObjectTable* table = objects();
  if (table == nullptr) return nullptr;
  const int locked = acquire(&table->guard, INFINITE);
  // EOWNERDEAD is as good as 0 here: acquire has already made the guard usable again.
  if (locked != 0 && locked != EOWNERDEAD) return nullptr;
  NamedEntry* found = nullptr;
  NamedEntry* free = nullptr;
  for (NamedEntry& e : table->entries) {
    if (e.name[0] == '\0') {
      // The first free slot is only remembered; the name may still turn up further on.
      if (free == nullptr) free = &e;
    } else if (std::strcmp(e.name, name) == 0) {
      found = &e;
      break;
    }
  }
  *existed = found != nullptr;
  if (found == nullptr && create && free != nullptr) {
    // The name goes in last, because it is what marks the slot as taken: a process that ends
    // before that leaves the slot free. The copy fits because both callers refuse names of 128
    // characters or more.
    init_mutex(&free->mutex, true);
    std::strcpy(free->name, name);
    found = free;
  }
  pthread_mutex_unlock(&table->guard);
  return found == nullptr ? nullptr : &found->mutex;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  auto object = std::make_shared<Mutex>();
  bool existed = false;
  if (name == nullptr) {
    object->own = std::make_unique<pthread_mutex_t>();
    init_mutex(object->own.get(), false);
    object->mutex = object->own.get();
  } else {
    if (std::strlen(name) >= kNameSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    object->mutex = find(name, true, &existed);
    if (object->mutex == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  // An existing mutex is not acquired even when ownership was asked for; the caller learns this
  // from ERROR_ALREADY_EXISTS and has to wait for it.
  if (initial_owner && !existed) acquire(object->mutex, INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle_insert(std::move(object));
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR name) {
  bool existed = false;
  // A null name, one too long and an unknown one all end in the same error, as does a table that
  // could not be mapped.
  pthread_mutex_t* m =
      name == nullptr || std::strlen(name) >= kNameSize ? nullptr : find(name, false, &existed);
  if (m == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto object = std::make_shared<Mutex>();
  object->mutex = m;
  return handle_insert(std::move(object));
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
  auto object = handle_lookup_as<Mutex>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Undoes one acquisition. The unlock fails when the calling thread is not the owner, because the
  // mutexes are recursive and robust.
  if (pthread_mutex_unlock(object->mutex) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
