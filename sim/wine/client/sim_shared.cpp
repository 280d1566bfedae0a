// Named shared mappings and mutexes of the simulated adapters.
#include "sim_shared.h"

#include <string>
#include <utility>

#include "vbus_client.h"
#include "zorbelt/sim/adapter.h"

namespace zorbelt::wine {

namespace {

// Serials name the objects in upper case: the bus and the system compare them without case.
std::string object_name(const char* prefix, const char* serial) {
  std::string name = prefix;
  for (const char* c = serial; *c; ++c)
    name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
  return name;
}

}  // namespace

SharedAdapter& SharedAdapter::operator=(SharedAdapter&& o) noexcept {
  if (this != &o) {
    close();
    mapping_ = std::exchange(o.mapping_, nullptr);
    mutex_ = std::exchange(o.mutex_, nullptr);
    state_ = std::exchange(o.state_, nullptr);
  }
  return *this;
}

DWORD SharedAdapter::open(const char* serial) {
  close();
  constexpr uint64_t size = sizeof(sim::AdapterState);
  // Pagefile-backed and zero-filled: untouched flash pages cost nothing.
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                static_cast<DWORD>(size >> 32), static_cast<DWORD>(size),
                                object_name("ZorbeltSimAdapter.", serial).c_str());
  if (!mapping_) return GetLastError();
  mutex_ = CreateMutexA(nullptr, FALSE, object_name("ZorbeltSimAdapterLock.", serial).c_str());
  if (!mutex_) {
    DWORD error = GetLastError();
    close();
    return error;
  }
  state_ = static_cast<sim::AdapterState*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!state_) {
    DWORD error = GetLastError();
    close();
    return error;
  }
  return 0;
}

void SharedAdapter::close() {
  if (state_) UnmapViewOfFile(state_);
  if (mutex_) CloseHandle(mutex_);
  if (mapping_) CloseHandle(mapping_);
  state_ = nullptr;
  mutex_ = mapping_ = nullptr;
}

DWORD sim_plug(HANDLE bus, const char* serial, SharedAdapter& adapter) {
  if (DWORD error = adapter.open(serial)) return error;
  {
    Locked s(adapter);
    sim::adapter_init(*s, serial);
  }
  return bus_plug(bus, serial);
}

uint64_t sim_now_ns() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  // Split to keep the product in range for any counter frequency.
  return static_cast<uint64_t>(c.QuadPart / frequency) * 1'000'000'000ull +
         static_cast<uint64_t>(c.QuadPart % frequency) * 1'000'000'000ull /
             static_cast<uint64_t>(frequency);
}

}  // namespace zorbelt::wine
