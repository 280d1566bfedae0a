// The registry's hot-plug monitor: arrivals and removals keep the shared table and tell the
// application's callback; the trace switch and the records of either layout.
#include "registry_scenarios.h"

namespace {

using namespace registry_scenarios;

void ScenarioArrivalsAndRemovalsKeepTheTableAndTellTheCallback() {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Notify(1, RecordNotice);
  ASSERT_TRUE(bus_plug("AAA00001"));  // slot 0
  ASSERT_TRUE(bus_plug("BBB00002"));  // slot 1
  ASSERT_TRUE(bus_plug("CCC00003"));  // slot 2
  ASSERT_TRUE(bus_unplug("AAA00001"));
  ASSERT_TRUE(bus_plug("DDD00004"));  // the first empty slot: 0
  ASSERT_TRUE(bus_plug("AAA00001"));  // back, in another slot: 3
  library.Interface(DBT_DEVICEREMOVECOMPLETE, bus_interface_path(0x0483, 0x8001, "CCC00003"));
  library.Interface(DBT_DEVICEREMOVECOMPLETE, bus_interface_path(0x0483, 0x8001, "CCC00003"));
  library.Interface(DBT_DEVICEARRIVAL, bus_interface_path(0x0483, 0x8001, "BBB00002"));  // found
  ASSERT_EQ(library.Open(), 0);                                                          // DDD
  // An arrival of an opened adapter's path: the same arrival, handled after an open.
  library.Interface(DBT_DEVICEARRIVAL, bus_interface_path(0x0483, 0x8001, "DDD00004"));
  bus_volume(true, 1u << 4);
  bus_nodes_changed();
  library.Notify(1, nullptr);
  ASSERT_TRUE(bus_plug("EEE00005"));  // no callback: recorded all the same
  bus_flush_events();
  EXPECT_EQ(g_notices, (std::vector<Notice>{{0, 0x80},
                                            {1, 0x80},
                                            {2, 0x80},
                                            {0, 0x00},
                                            {0, 0x80},
                                            {3, 0x80},
                                            {2, 0x00},
                                            {2, 0x00},
                                            {1, 0x80},
                                            {0, 0x80}}));
  std::string serial;
  EXPECT_EQ(library.State(0, &serial), DEV_EXIST_OPENED);
  EXPECT_EQ(serial, Serial8("DDD00004"));
  EXPECT_EQ(library.State(2, &serial), DEV_EXIST_UNOPENED);  // EEE, in C's old slot
  EXPECT_EQ(serial, Serial8("EEE00005"));
  EXPECT_EQ(library.State(3, &serial), DEV_EXIST_UNOPENED);
  EXPECT_EQ(serial, Serial8("AAA00001"));
  EXPECT_EQ(library.State(4), DEV_NOT_EXIST);
  library.Close(0);
  library.Unload();

  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Between(lines, "DBT_DEVICEARRIVAL " + Path("DDD00004"), "MonitoUSB--"),
            (std::vector<std::string>{
                "DBT_DEVICEARRIVAL " + Path("DDD00004"), "Find a empty index = 0",
                "update dev[0] path = " + Path("DDD00004"), "USB device pluged", "MonitoUSB--"}));
  EXPECT_EQ(Count(lines, "Find a existed index = 1"), 1u);
  EXPECT_EQ(Count(lines, "DBT_DEVICEREMOVECOMPLETE " + Path("CCC00003")), 2u);
  EXPECT_EQ(Count(lines, "Find a existed index = 0"), 1u);  // the opened DDD, not recorded again
}
SCENARIO(ArrivalsAndRemovalsKeepTheTableAndTellTheCallback)

// Wine 8.0 hands the library's ANSI window records in the wide layout: they keep the table as
// ANSI ones do, read no further than the record (its name need not end inside it), and a name
// longer than a slot holds is traced whole and refused as an ANSI one is.
void ScenarioWideRecordsKeepTheTableAsAnsiOnesDo() {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Notify(1, RecordNotice);
  const std::string a = bus_interface_path(0x0483, 0x8001, "aaa00001");
  const std::string b = bus_interface_path(0x0483, 0x8001, "bbb00002");
  std::string too_long = a;
  too_long.insert(too_long.find('{'), 256, 'x');
  library.WideInterface(DBT_DEVICEARRIVAL, a, a.size() + 1);
  library.WideInterface(DBT_DEVICEARRIVAL, b, b.size());  // no NUL within the record
  library.WideInterface(DBT_DEVICEARRIVAL, too_long, too_long.size() + 1);
  ExpectUnopenedSlots(library, {"AAA00001", "BBB00002"});
  library.Interface(DBT_DEVICEREMOVECOMPLETE, b);  // either layout finds the same slot
  library.WideInterface(DBT_DEVICEREMOVECOMPLETE, a, a.size() + 1);
  EXPECT_EQ(library.State(0), DEV_NOT_EXIST);
  EXPECT_EQ(library.State(1), DEV_NOT_EXIST);
  EXPECT_EQ(g_notices, (std::vector<Notice>{{0, 0x80}, {1, 0x80}, {1, 0x00}, {0, 0x00}}));
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, "DBT_DEVICEARRIVAL " + Path("aaa00001")), 1u);
  std::string whole = "DBT_DEVICEARRIVAL " + too_long;
  for (char& c : whole) c = zorbelt::UpperAscii(c);
  EXPECT_EQ(Between(lines, whole, "USB device pluged"),
            (std::vector<std::string>{whole, zorbelt::kPathTooLongLine, "USB device pluged"}));
}
SCENARIO(WideRecordsKeepTheTableAsAnsiOnesDo)

void ScenarioSetUSBNotifyTracesByTheSwitchBeforeAndAfter() {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Notify(0, nullptr);  // entry line only
  library.Notify(0, nullptr);  // nothing
  library.Notify(1, nullptr);  // exit line only
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, "Zorbelt_SetUSBNotify++"), 1u);
  EXPECT_EQ(Count(lines, "Zorbelt_SetUSBNotify--"), 1u);
  EXPECT_EQ(Between(lines, "Zorbelt_SetUSBNotify++", "Zorbelt_SetUSBNotify--").size(), 2u);
}
SCENARIO(SetUSBNotifyTracesByTheSwitchBeforeAndAfter)

// Only the path and zero bytes reach the shared slot, whatever the process's buffers held and
// whatever path the slot held before.
void ScenarioSharedSlotsHoldThePathAndZeroBytesOnly() {
  ASSERT_TRUE(bus_plug("AAA00001"));  // enumerated
  Library library;
  ASSERT_TRUE(library.ready());
  ASSERT_TRUE(bus_plug("BBB00002"));  // arrived
  const std::string longer = AdapterPathOfLength(180, 'l');
  library.Interface(DBT_DEVICEARRIVAL, longer);  // slot 2
  library.Interface(DBT_DEVICEREMOVECOMPLETE, longer);
  library.Interface(DBT_DEVICEARRIVAL, AdapterPathOfLength(3, 's'));  // slot 2 again, shorter
  const zorbelt::DeviceTable& table = SharedTable();
  for (uint8_t i = 0; i < 3; ++i) {
    const char* field = table.slots[i].device_path;
    const std::size_t length = strnlen(field, zorbelt::kDevicePathSize);
    ASSERT_LT(length, zorbelt::kDevicePathSize) << int(i);
    EXPECT_EQ(std::string(field + length, zorbelt::kDevicePathSize - length),
              std::string(zorbelt::kDevicePathSize - length, '\0'))
        << "slot " << int(i) << " holds more than its path " << field;
  }
  EXPECT_EQ(std::string(table.slots[2].device_path), Path(std::string(3, 's')));
}
SCENARIO(SharedSlotsHoldThePathAndZeroBytesOnly)

}  // namespace
