// Firmware-update mode through the real host library: the monitor of the process sees the
// adapter leave (a removal) when it switches, and come back (an arrival) when the update is over.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "adapter_support.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace fs = std::filesystem;

namespace {

// Loads the library at run time, switches a simulated adapter into update mode and back, and
// checks what its callback and serial-number call report at each stage. OnDevice appends every
// notification to g_events, and the test blocks in WaitForEvents until enough have come. The
// callback has to be registered before the switch, or the removal would go unrecorded.
constexpr char kSerial[] = "ZBDFU001";

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::pair<int, int>> g_events;  // (slot, status) as the callback got them

void ZORBELT_CALL OnDevice(uint8_t index, uint8_t status) {
  std::lock_guard lock(g_mutex);
  g_events.emplace_back(index, status);
  g_changed.notify_all();
}

// The count is the total since the start, not the number of new events, so one that came before
// the wait still counts. Returns false after ten seconds without enough.
bool WaitForEvents(std::size_t count) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return g_events.size() >= count; });
}

template <typename F>
F* Symbol(void* library, const char* name) {
  // dlsym gives null for a missing name; the caller checks the five pointers together before using
  // them.
  return reinterpret_cast<F*>(dlsym(library, name));
}

TEST(AdapterDfu, MonitorSeesARemovalAndThenAnArrival) {
  zorbelt::test::UseOwnNamespace("adapter-dfu");
  const fs::path dir = fs::temp_directory_path() / ("zorbelt-dfu-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  ASSERT_TRUE(zorbelt::sim::bus_plug(kSerial));

  void* library = dlopen(ZORBELT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto set_notify = Symbol<decltype(Zorbelt_SetUSBNotify)>(library, "Zorbelt_SetUSBNotify");
  auto open = Symbol<decltype(Zorbelt_OpenDevice)>(library, "Zorbelt_OpenDevice");
  auto close = Symbol<decltype(Zorbelt_CloseDevice)>(library, "Zorbelt_CloseDevice");
  auto serial_no = Symbol<decltype(Zorbelt_GetSerialNo)>(library, "Zorbelt_GetSerialNo");
  auto dfu = Symbol<decltype(Zorbelt_DFUMode)>(library, "Zorbelt_DFUMode");
  ASSERT_TRUE(set_notify && open && close && serial_no && dfu);
  set_notify(1, OnDevice);

  // The monitor enumerates beside us; the adapter is in the table once it has.
  DeviceIndex index = INVALID_DEVICE_INDEX;
  // Up to 500 tries 10 ms apart, so roughly five seconds before the assertion below fails.
  for (int tries = 0; tries < 500 && index == INVALID_DEVICE_INDEX; ++tries) {
    index = open();
    if (index == INVALID_DEVICE_INDEX) usleep(10'000);
  }
  ASSERT_EQ(index, 0);

  ASSERT_EQ(dfu(index), 1);
  const auto requests = zorbelt::sim::bus_requests(kSerial);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().bytes[0], 0x8F);
  EXPECT_EQ(requests.back().bytes[1], 0x23);
  ASSERT_TRUE(WaitForEvents(1)) << "no removal";
  // The removal must be the very first event: the adapter's presence at load may not be reported
  // as an arrival.
  EXPECT_EQ(g_events[0], std::make_pair(0, 0x00));
  EXPECT_TRUE(zorbelt::sim::bus_in_dfu(kSerial));
  char serial[10];
  EXPECT_EQ(serial_no(index, serial), DEV_NOT_EXIST);

  ASSERT_TRUE(zorbelt::sim::bus_return_from_dfu(kSerial));
  ASSERT_TRUE(WaitForEvents(2)) << "no arrival";
  EXPECT_EQ(g_events[1].second, 0x80);
  // Takes the slot from the event instead of assuming the old index. The adapter returns unopened,
  // although the earlier opening was never closed.
  EXPECT_EQ(serial_no(static_cast<DeviceIndex>(g_events[1].first), serial), DEV_EXIST_UNOPENED);
  EXPECT_STREQ(serial, kSerial);
  EXPECT_EQ(g_events.size(), 2u) << "the firmware-update device is not an adapter";

  EXPECT_EQ(close(index), 1);  // the handle from before the update
  ASSERT_EQ(dlclose(library), 0);
  // Leaves the temporary directory before deleting it.
  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace
