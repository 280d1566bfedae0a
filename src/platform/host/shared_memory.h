// Host stand-in for a data section the loader maps once for every process that loads the
// library.
#pragma once

#include <cstddef>

extern "C" {

// Maps the section `name` of `size` bytes into this process and returns it. The first process
// to map it (no other process has it mapped) gets fresh memory, which `initialise` fills; the
// others see the same memory, whatever they wrote. The section lives while any process has it
// mapped. ZORBELT_HOST_NAMESPACE, when set, keeps the sections of one group of processes (a
// test) apart from everybody else's. Null, with a line on stderr saying which segment and why,
// when the section cannot be mapped.
void* zorbelt_host_map_shared_section(const char* name, std::size_t size,
                                      void (*initialise)(void* memory));

// What the loader does when it unloads a module: unmaps the sections that the module (the one
// whose code `initialise` was) mapped, so that each load and unload gives back what it took.
// Nothing is unmapped while the process is exiting: its other threads may still run.
void zorbelt_host_unmap_module_sections(const void* module_base);
}
