// Heap allocations made in this process so far, counted by a replacement operator new.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<std::uint64_t> g_allocations;
