// Shared memory of one namespace of simulated processes: every segment the bus and the host
// stand-in share is a file in a directory of the current user's own in /dev/shm (ZORBELT_SHM_DIR
// names another), "zorbelt-<uid>", made with mode 0700 so that no other user can create, read or
// replace anything in it. When another user took that name first, the user's directory is the
// lowest "zorbelt-<uid>.N" that is the user's, made if need be: nothing another user makes in
// advance keeps the user from the library. Segments are named after ZORBELT_HOST_NAMESPACE
// ("default" when unset) and made with mode 0600; a segment or lock file that exists with another
// owner or with wider permissions is refused with a message, never used.
// ZORBELT_HOST_NAMESPACE_PREFIX, when set, is put before the namespace in every name: a run of
// tests marks its namespaces with it, and its clean-up removes only those.
#pragma once

#include <cstddef>
#include <string>

namespace zorbelt::sim {

// The namespace processes of one group (a test) share: ZORBELT_HOST_NAMESPACE or "default".
std::string host_namespace();

// The file of segment `kind` in this user's namespace: "<directory>/<prefix><namespace>.<kind>"
// (characters other than letters, digits, '-' and '_' in the namespace become '_', so one
// namespace's names never prefix another's); "" when the user has no directory.
std::string segment_path(const char* kind);

enum class SegmentLife {
  Persistent,   // lives until removed (segment_remove_namespace), across process lifetimes
  WhileMapped,  // fresh (zero-filled) whenever no live process has it mapped
};

struct SegmentMapping {
  void* memory = nullptr;
  std::size_t size = 0;
  int fd = -1;  // kept open: a WhileMapped segment is held by a shared flock on it
};

// Opens or creates segment `kind` of `size` bytes and maps it shared. `prepare(memory, fresh,
// context)` runs while no other process is opening the segment; `fresh` is true when the memory
// is new (zero-filled). On failure gives a mapping with null memory and the reason in `error`.
SegmentMapping segment_open(const char* kind, std::size_t size, SegmentLife life,
                            void (*prepare)(void* memory, bool fresh, void* context), void* context,
                            std::string* error);

// Removes every segment of the current namespace (processes that have them mapped keep their
// mappings). Tests call it when they end, so their namespaces leave nothing behind.
void segment_remove_namespace();

}  // namespace zorbelt::sim
