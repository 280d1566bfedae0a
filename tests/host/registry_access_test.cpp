// Opening, closing, reset and serial numbers: the slot state table, the paths the open calls
// accept, and what a forged table or a missing argument cannot make the library do.
#include "registry_scenarios.h"

namespace {

using namespace registry_scenarios;

void ScenarioOpenCloseResetAndSerialFollowTheStateTable() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  ASSERT_TRUE(bus_plug("BBB00002"));
  Library library;
  ASSERT_TRUE(library.ready());
  ASSERT_TRUE(bus_refuse_next_open("AAA00001", ERROR_ACCESS_DENIED));
  EXPECT_EQ(library.Open(), 1);  // slot 0 refused, the walk goes on
  EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED);
  EXPECT_EQ(library.Open(), 0);
  EXPECT_EQ(library.Open(), INVALID_DEVICE_INDEX);
  std::string serial;
  EXPECT_EQ(library.State(0, &serial), DEV_EXIST_OPENED);
  EXPECT_EQ(serial, Serial8("AAA00001"));
  EXPECT_EQ(library.OpenBy("AAA00001"), INVALID_DEVICE_INDEX);  // "has opened"
  EXPECT_EQ(library.OpenBy("aaa00001"), INVALID_DEVICE_INDEX);  // no slot: paths are upper case
  EXPECT_EQ(library.Reset(0), 1);
  EXPECT_EQ(library.Reset(255), 0);
  EXPECT_EQ(library.Close(200), 1);
  EXPECT_EQ(library.Close(0), 1);
  EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED);
  EXPECT_EQ(library.Reset(0), 0);             // no handle any more
  EXPECT_EQ(library.CloseBy("AAA00001"), 1);  // "has close"
  EXPECT_EQ(library.OpenBy(""), 0);           // every path holds the empty text
  EXPECT_EQ(library.CloseBy("AAA00001"), 1);
  EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED);
  // Unplugged while open: the slot is gone, its handle stays for Zorbelt_CloseDevice.
  ASSERT_TRUE(bus_unplug("BBB00002"));
  EXPECT_EQ(library.State(1, &serial), DEV_NOT_EXIST);
  EXPECT_EQ(serial, std::string(10, '\0'));
  EXPECT_EQ(library.OpenBy("BBB00002"), INVALID_DEVICE_INDEX);  // "has opened"
  EXPECT_EQ(library.CloseBy("BBB00002"), 1);                    // "has close", nothing closed
  EXPECT_EQ(library.Close(1), 1);
  EXPECT_EQ(library.State(1), DEV_NOT_EXIST);
  library.Unload();

  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(
      Between(lines, "Zorbelt_OpenDevice++", "Zorbelt_OpenDevice--"),
      (std::vector<std::string>{"Zorbelt_OpenDevice++", "DEV_EXIST_UNOPENED " + Path("AAA00001"),
                                "DEV_EXIST_UNOPENED " + Path("BBB00002"), "dev index = 1 opened !",
                                "Zorbelt_OpenDevice--"}));
  EXPECT_EQ(Count(lines, "AAA00001 has opened"), 1u);
  EXPECT_EQ(Count(lines, "BBB00002 has opened"), 1u);
  EXPECT_EQ(Count(lines, "AAA00001 has close"), 1u);
  EXPECT_EQ(Count(lines, "BBB00002 has close"), 1u);
  EXPECT_EQ(Count(lines, "RAZ2ivu[200] Zorbelt_CloseDevice++"), 1u);
  EXPECT_EQ(Count(lines, "RAZ2ivu[200] Zorbelt_CloseDevice--"), 1u);
}
SCENARIO(OpenCloseResetAndSerialFollowTheStateTable)

void ScenarioPathsThatAreNoAdapterInterfaceAreNeverOpened() {
  Library library;
  ASSERT_TRUE(library.ready());
  const char* const kRefused[] = {
      "\\\\.\\pipe\\vid_0483&pid_8001",
      "C:\\temp\\vid_0483&pid_8001.txt",
      "\\\\?\\usb#vid_0483&pid_8001#ab#cd#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
      "\\\\?\\usb#vid_0483&pid_8001#ab\\cd#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
  };
  for (const char* path : kRefused) {
    library.Interface(DBT_DEVICEARRIVAL, path);
    EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED) << path;
    EXPECT_EQ(library.Open(), INVALID_DEVICE_INDEX) << path;
    EXPECT_EQ(library.OpenBy("PID_8001"), INVALID_DEVICE_INDEX) << path;
    EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED) << path;
    library.Interface(DBT_DEVICEREMOVECOMPLETE, path);
  }
  ASSERT_TRUE(bus_plug("AAA00001"));  // a real adapter still opens
  EXPECT_EQ(library.Open(), 0);
  library.Close(0);
  library.Unload();
  std::size_t refusals = 0;
  for (const std::string& line : LogLines()) {
    refusals += line.rfind("Refused to open a path that is no adapter interface: ", 0) == 0;
  }
  EXPECT_EQ(refusals, 8u);
}
SCENARIO(PathsThatAreNoAdapterInterfaceAreNeverOpened)

// Anyone can write the shared table: an owner identity forged there (this process's own)
// never makes the library use or close a handle for the slot.
void ScenarioForgedOwnerInTheSharedTableIsNeverUsed() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  ASSERT_TRUE(bus_plug("BBB00002"));
  Library library;
  ASSERT_TRUE(library.ready());
  ASSERT_EQ(library.OpenBy("BBB00002"), 1);  // a handle of ours, for slot 1
  zorbelt::DeviceSlot& forged = SharedTable().slots[0];
  const zorbelt::platform::ProcessIdentity self = zorbelt::platform::CurrentProcessIdentity();
  forged.owner_pid.store(self.pid);
  forged.owner_start.store(self.start);
  forged.state.store(DEV_EXIST_OPENED);
  const std::size_t requests = bus_requests("BBB00002").size();
  EXPECT_EQ(library.Reset(0), 0) << "a request went out for a slot this process never opened";
  EXPECT_EQ(bus_requests("BBB00002").size(), requests);
  EXPECT_EQ(bus_requests("AAA00001").size(), 0u);
  EXPECT_EQ(library.Close(0), 1);
  EXPECT_EQ(library.Reset(1), 1) << "the close of the forged slot closed slot 1's handle";
  library.Close(1);
  EXPECT_EQ(zorbelt::host::open_device_handles(), 0u);
}
SCENARIO(ForgedOwnerInTheSharedTableIsNeverUsed)

// Open, unplug, plug in again (back to its slot), open again, close: nothing stays open.
void ScenarioReopenAfterReplugClosesTheOldHandle() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  Library library;
  ASSERT_TRUE(library.ready());
  ASSERT_EQ(library.Open(), 0);
  ASSERT_TRUE(bus_unplug("AAA00001"));
  ASSERT_TRUE(bus_plug("AAA00001"));
  ASSERT_EQ(library.State(0), DEV_EXIST_UNOPENED);
  ASSERT_EQ(library.Open(), 0);
  EXPECT_EQ(library.Reset(0), 1);
  EXPECT_EQ(library.Close(0), 1);
  EXPECT_EQ(zorbelt::host::open_device_handles(), 0u) << "device handles left open";
}
SCENARIO(ReopenAfterReplugClosesTheOldHandle)

// A null text or field is the call's failure, with a line of its own, not a crash.
void ScenarioNullArgumentsFailWithALine() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  Library library;
  ASSERT_TRUE(library.ready());
  EXPECT_EQ(library.OpenBy(nullptr), INVALID_DEVICE_INDEX);
  EXPECT_EQ(library.CloseBy(nullptr), 1);
  EXPECT_EQ(library.Get<uint8_t(uint8_t, char*)>("Zorbelt_GetSerialNo")(0, nullptr), 0);
  EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED);
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Between(lines, "Zorbelt_OpenDeviceByNumber++", "Zorbelt_OpenDeviceByNumber--"),
            (std::vector<std::string>{"Zorbelt_OpenDeviceByNumber++",
                                      "Zorbelt_OpenDeviceByNumber: no text given",
                                      "Zorbelt_OpenDeviceByNumber--"}));
  EXPECT_EQ(Between(lines, "Zorbelt_CloseDeviceByNumber++", "Zorbelt_CloseDeviceByNumber--"),
            (std::vector<std::string>{"Zorbelt_CloseDeviceByNumber++",
                                      "Zorbelt_CloseDeviceByNumber: no text given",
                                      "Zorbelt_CloseDeviceByNumber--"}));
  EXPECT_EQ(Between(lines, "RAZ2ivu[0] Zorbelt_GetSerialNo++", "RAZ2ivu[0] Zorbelt_GetSerialNo--"),
            (std::vector<std::string>{"RAZ2ivu[0] Zorbelt_GetSerialNo++",
                                      "Zorbelt_GetSerialNo: no serial-number field given",
                                      "RAZ2ivu[0] Zorbelt_GetSerialNo--"}));
}
SCENARIO(NullArgumentsFailWithALine)

// A path longer than a slot holds: the event line with the whole path, and our own line only
// for an adapter, which then is not stored.
void ScenarioLongPathsAreTracedWholeAndOnlyAdaptersAreNotStored() {
  Library library;
  ASSERT_TRUE(library.ready());
  const std::string other = "\\\\?\\usb#vid_046d&pid_c52b#" + std::string(300, 'o') +
                            "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string adapter = AdapterPathOfLength(240, 'a');  // 305 characters
  const struct {
    WPARAM event;
    const std::string& path;
    const char* line;
  } events[] = {{DBT_DEVICEARRIVAL, other, "DBT_DEVICEARRIVAL "},
                {DBT_DEVICEREMOVECOMPLETE, other, "DBT_DEVICEREMOVECOMPLETE "},
                {DBT_DEVICEARRIVAL, adapter, "DBT_DEVICEARRIVAL "},
                {DBT_DEVICEREMOVECOMPLETE, adapter, "DBT_DEVICEREMOVECOMPLETE "}};
  for (const auto& e : events) library.Interface(e.event, e.path);
  EXPECT_EQ(library.State(0), DEV_NOT_EXIST);
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  const std::string kNotStored = zorbelt::kPathTooLongLine;
  for (const auto& e : events) {
    std::string upper = e.path;
    for (char& c : upper) c = zorbelt::UpperAscii(c);
    const std::string line = e.line + upper;
    const std::string last =
        e.event == DBT_DEVICEARRIVAL ? "USB device pluged" : "USB device removed";
    const std::vector<std::string> between = Between(lines, line, last);
    std::vector<std::string> expected{line, last};
    if (&e.path == &adapter) expected.insert(expected.begin() + 1, kNotStored);
    EXPECT_EQ(between, expected) << line.substr(0, 40);
  }
}
SCENARIO(LongPathsAreTracedWholeAndOnlyAdaptersAreNotStored)

// Every rule about the ten slots holds at the tenth as at the first: index 9 is a slot like 0,
// index 10 is none, the tenth adapter takes slot 9 and an eleventh finds no room.
void ScenarioTheTenthSlotFollowsTheRulesOfTheFirst() {
  std::vector<std::string> serials;
  for (int i = 0; i < 9; ++i) serials.push_back("TEN0000" + std::to_string(i));
  for (const std::string& s : serials) ASSERT_TRUE(bus_plug(s.c_str()));
  Library library;
  ASSERT_TRUE(library.ready());
  library.Notify(1, RecordNotice);
  // The tenth adapter arrives with slots 0 to 8 taken: slot 9, and the callback hears 9.
  ASSERT_TRUE(bus_plug("TEN00009"));
  serials.push_back("TEN00009");
  EXPECT_EQ(g_notices, (std::vector<Notice>{{9, 0x80}}));
  // An eleventh finds no room: nothing recorded, nobody told.
  ASSERT_TRUE(bus_plug("TEN00010"));
  EXPECT_EQ(g_notices.size(), 1u);
  std::string field;
  for (uint8_t i = 0; i < 10; ++i) {
    EXPECT_EQ(library.State(i, &field), DEV_EXIST_UNOPENED) << int(i);
    EXPECT_EQ(field, Serial8(serials[i].c_str())) << int(i);
  }
  // Found by its serial, opened, reset, closed: slot 9 as slot 0.
  for (uint8_t index : {uint8_t{0}, uint8_t{9}}) {
    EXPECT_EQ(library.OpenBy(serials[index].c_str()), index);
    EXPECT_EQ(library.State(index), DEV_EXIST_OPENED) << int(index);
    EXPECT_EQ(library.Reset(index), 1) << int(index);
    EXPECT_EQ(library.CloseBy(serials[index].c_str()), 1);
    EXPECT_EQ(library.State(index), DEV_EXIST_UNOPENED) << int(index);
  }
  // Zorbelt_OpenDevice walks up to slot 9 and no further.
  for (uint8_t index = 0; index < 10; ++index) EXPECT_EQ(library.Open(), index);
  EXPECT_EQ(library.Open(), INVALID_DEVICE_INDEX);
  EXPECT_EQ(library.Close(9), 1);
  EXPECT_EQ(library.State(9), DEV_EXIST_UNOPENED);
  // Index 10 is no slot: no request, the field untouched, state 0.
  const std::size_t requests = bus_requests("TEN00009").size();
  EXPECT_EQ(library.Reset(10), 0);
  EXPECT_EQ(library.Close(10), 1);
  char untouched[10];
  std::memset(untouched, 0x55, sizeof untouched);
  EXPECT_EQ(library.Get<uint8_t(uint8_t, char*)>("Zorbelt_GetSerialNo")(10, untouched), 0);
  EXPECT_EQ(std::string(untouched, 10), std::string(10, 0x55));
  EXPECT_EQ(bus_requests("TEN00009").size(), requests);
  // The tenth adapter unplugged: slot 9 empty, its path kept, the callback hears 9 again.
  ASSERT_TRUE(bus_unplug("TEN00009"));
  EXPECT_EQ(g_notices.back(), (Notice{9, 0x00}));
  EXPECT_EQ(library.State(9, &field), DEV_NOT_EXIST);
  EXPECT_EQ(field, std::string(10, '\0'));
  EXPECT_EQ(library.OpenBy("TEN00009"), INVALID_DEVICE_INDEX);  // found in slot 9, not present
  for (uint8_t i = 0; i < 9; ++i) library.Close(i);
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, "Find a empty index = 9"), 1u);
  EXPECT_EQ(Count(lines, "update dev[9] path = " + Path("TEN00009")), 1u);
  EXPECT_EQ(Count(lines, "DBT_DEVICEARRIVAL " + Path("TEN00010")), 1u);
  EXPECT_EQ(Count(lines, "TEN00009 has opened"), 1u);
  EXPECT_EQ(Count(lines, "RAZ2ivu[10] Zorbelt_ResetDevice++"), 1u);
  EXPECT_EQ(Count(lines, "RAZ2ivu[10] Zorbelt_CloseDevice--"), 1u);
}
SCENARIO(TheTenthSlotFollowsTheRulesOfTheFirst)

// A stored path that names no "PID_8001" gives ten '-' bytes, exactly ten, in slot 0 and slot 9.
void ScenarioSerialFieldOfAPathWithoutTheProductIsTenDashes() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  Library library;
  ASSERT_TRUE(library.ready());
  const std::string other =
      "\\\\?\\USB#VID_0483&PID_DF11#ZZZ00009#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  for (uint8_t index : {uint8_t{0}, uint8_t{9}}) {
    zorbelt::DeviceSlot& slot = SharedTable().slots[index];
    std::memset(slot.device_path, 0, sizeof slot.device_path);
    std::memcpy(slot.device_path, other.c_str(), other.size());
    slot.state.store(DEV_EXIST_UNOPENED);
    char field[12];
    std::memset(field, 0x55, sizeof field);
    EXPECT_EQ(library.Get<uint8_t(uint8_t, char*)>("Zorbelt_GetSerialNo")(index, field),
              DEV_EXIST_UNOPENED)
        << int(index);
    EXPECT_EQ(std::string(field, 12), std::string(10, '-') + "\x55\x55") << int(index);
  }
}
SCENARIO(SerialFieldOfAPathWithoutTheProductIsTenDashes)

TEST(AdapterPath, OnlyTheSystemsFormOfAnAdapterInterface) {
  const std::string suffix = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  const struct {
    std::string path;
    bool adapter;
  } cases[] = {
      {"\\\\?\\USB#VID_0483&PID_8001#AAA00001" + suffix, true},
      {"\\\\?\\USB#VID_0483&PID_8001#5&2A9B&0&1" + suffix, true},
      {"\\\\?\\usb#vid_0483&pid_8001#aaa00001" +
           std::string("#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
       false},
      {"\\\\?\\USB#VID_0483&PID_8001#aaa00001" + suffix, false},
      {"\\\\?\\USB#VID_0483&PID_8001#" + suffix, false},
      {"\\\\?\\USB#VID_0483&PID_8001#AB#CD" + suffix, false},
      {"\\\\?\\USB#VID_0483&PID_8001#AB\\CD" + suffix, false},
      {"\\\\?\\USB#VID_0483&PID_8001#AB/CD" + suffix, false},
      {"\\\\?\\USB#VID_0483&PID_8001#AAA00001" + suffix + "X", false},
      {"\\\\.\\PIPE\\VID_0483&PID_8001#AAA00001" + suffix, false},
      {"\\\\?\\USB#VID_0483&PID_8002#AAA00001" + suffix, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorbelt::IsAdapterInterfacePath(c.path.c_str()), c.adapter) << c.path;
}

}  // namespace
