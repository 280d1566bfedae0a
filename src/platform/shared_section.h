// How the library declares data that one copy of serves every process that loads it.
//
// ZORBELT_SHARED_SECTION(Type, accessor, initial) defines `Type* accessor()`, the one copy of a
// Type that starts as `initial` in the first process and is shared from then on; null where the
// system could not give it (host: the segment cannot be opened or is not ours; the reason went
// to stderr), and tried again at the next call.
// - Windows: a variable in the PE section "dlldata", marked readable, writable and shared, so the
//   loader maps one copy for all processes (the variable must be initialised for the linker to
//   keep it out of .bss).
// - Host: a segment the stand-in maps in every process that loads the library, created when the
//   first one loads and gone when the last one unloads (see host/shared_memory.h).
#pragma once

#ifdef _WIN32
#define ZORBELT_SHARED_SECTION(Type, accessor, initial)                          \
  __attribute__((section("dlldata"), shared)) Type accessor##_storage = initial; \
  Type* accessor() {                                                             \
    return &accessor##_storage;                                                  \
  }
#else
#include <atomic>
#include <mutex>

#include "host/shared_memory.h"
#define ZORBELT_SHARED_SECTION(Type, accessor, initial)                                \
  Type* accessor() {                                                                   \
    static std::atomic<Type*> section{nullptr};                                        \
    static std::mutex mapping;                                                         \
    if (Type* mapped = section.load(std::memory_order_acquire)) return mapped;         \
    std::lock_guard lock(mapping);                                                     \
    Type* mapped = section.load(std::memory_order_relaxed);                            \
    if (mapped == nullptr) {                                                           \
      mapped = static_cast<Type*>(zorbelt_host_map_shared_section(                     \
          "dlldata", sizeof(Type), [](void* memory) { new (memory) Type(initial); })); \
      section.store(mapped, std::memory_order_release);                                \
    }                                                                                  \
    return mapped;                                                                     \
  }
#endif
