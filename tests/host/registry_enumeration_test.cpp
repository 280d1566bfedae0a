// The registry's enumeration: the adapters present at the first load fill the shared table once,
// in the order the system lists them, ten at the most.
#include "registry_scenarios.h"

namespace {

using namespace registry_scenarios;

// The other device is plugged between the two adapters, so if it took a slot, the second adapter
// would land in slot 2 instead of 1.
void ScenarioEnumeratesAdaptersInListOrderAndPassesOverOthers() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  ASSERT_TRUE(bus_plug_other("5&1", 0x046D, 0xC52B));
  ASSERT_TRUE(bus_plug("bbb00002"));
  Library library;
  ASSERT_TRUE(library.ready());
  ExpectUnopenedSlots(library, {"AAA00001", "BBB00002"});
  library.Unload();
  EXPECT_EQ(
      Between(LogLines(), "USB2InterfaceEnumerateDevices++", "USB2InterfaceEnumerateDevices--"),
      (std::vector<std::string>{
          "USB2InterfaceEnumerateDevices++", "the 0 = " + Path("aaa00001") + ",status = 1",
          "the 1 = " + Path("bbb00002") + ",status = 1", "USB2InterfaceEnumerateDevices--"}));
}
SCENARIO(EnumeratesAdaptersInListOrderAndPassesOverOthers)

// A program asks for a slot's serial number while the adapter in it comes and goes: whatever
// state the call returns, the field agrees with it (all zero for an empty slot).
void ScenarioSerialNumberAgreesWithTheStateWhileTheAdapterComesAndGoes() {
  ASSERT_TRUE(bus_plug("CCC00003"));
  Library library;
  ASSERT_TRUE(library.ready());
  std::atomic<bool> done{false};
  std::thread hot_plug([&] {
    while (!done.load()) {
      // The adapter was plugged before the load, so the first removal has a filled slot to empty.
      library.Interface(DBT_DEVICEREMOVECOMPLETE, Path("ccc00003"));
      library.Interface(DBT_DEVICEARRIVAL, Path("ccc00003"));
    }
  });
  unsigned empty = 0, present = 0, disagreeing = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end && disagreeing == 0) {
    std::string serial;
    const uint8_t state = library.State(0, &serial);
    if (state == DEV_NOT_EXIST) {
      ++empty;
      // The comparison yields 0 or 1, and the string's explicit length makes all ten zero bytes
      // count, not just the first.
      disagreeing += serial != std::string(10, '\0');
    } else {
      ++present;
      disagreeing += serial != Serial8("CCC00003");
    }
  }
  // The loop above only counts and never returns early, because leaving with the thread still
  // joinable would terminate the process.
  done.store(true);
  hot_plug.join();
  EXPECT_EQ(disagreeing, 0u) << "of " << empty << " empty and " << present << " present";
  // Both states must have been seen, or the agreement would have been tested on one side only.
  EXPECT_GT(empty, 0u);
  EXPECT_GT(present, 0u);
}
SCENARIO(SerialNumberAgreesWithTheStateWhileTheAdapterComesAndGoes)

void ScenarioEnumerationWithNoAdapterFillsNothing() {
  Library library;
  ASSERT_TRUE(library.ready());
  // The cast prints the slot as a number; a uint8_t would be streamed as a character.
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(library.State(i), DEV_NOT_EXIST) << int(i);
  library.Unload();
  EXPECT_EQ(
      Between(LogLines(), "USB2InterfaceEnumerateDevices++", "USB2InterfaceEnumerateDevices--"),
      (std::vector<std::string>{"USB2InterfaceEnumerateDevices++",
                                "USB2InterfaceEnumerateDevices--"}));
}
SCENARIO(EnumerationWithNoAdapterFillsNothing)

void ScenarioTwelveAdaptersFillTheTenSlots() {
  // Starting at 10000 keeps each serial at eight characters, SER10000 to SER10011.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(bus_plug(("SER" + std::to_string(10000 + i)).c_str()));
  Library library;
  ASSERT_TRUE(library.ready());
  std::string serial;
  // Slots 0 to 9 must hold SER10000 to SER10009, so the last two adapters are the ones left out.
  for (uint8_t i = 0; i < 10; ++i) {
    EXPECT_EQ(library.State(i, &serial), DEV_EXIST_UNOPENED);
    EXPECT_EQ(serial, Serial8(("SER" + std::to_string(10000 + i)).c_str()));
  }
  library.Unload();
  std::size_t stored = 0;
  // Searching backwards from position 0 can match only at the start, so this counts lines such as
  // "the 0 = ...", one for each stored adapter.
  for (const std::string& line : LogLines()) stored += line.rfind("the ", 0) == 0;
  EXPECT_EQ(stored, 10u);
}
SCENARIO(TwelveAdaptersFillTheTenSlots)

}  // namespace
