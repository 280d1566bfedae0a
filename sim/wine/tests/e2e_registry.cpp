// The device registry of the unchanged Zorbelt.dll on virtual adapters under Wine: enumeration at
// load, hot-plug through the system's notifications to the application's callback, open, serial
// number, reset and close through the driver, and a second process on the shared table.
#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <set>

#include "e2e_fixture.h"
#include "zorbelt/sim/request_log.h"

namespace zorbelt::wine::e2e {
namespace {

constexpr char kChildReady[] = "ZorbeltE2eChildOpened";
constexpr char kChildGo[] = "ZorbeltE2eChildGo";

using Registry = EndToEnd;

// Waits for the child to set `ready`; a child that ends first says why in its exit code.
void WaitUntilReady(HANDLE ready, HANDLE child) {
  HANDLE both[2] = {ready, child};
  const DWORD w = WaitForMultipleObjects(2, both, FALSE, kGuardMs);
  if (w == WAIT_OBJECT_0 + 1) FAIL() << "the child ended with exit code " << WaitChild(child);
  ASSERT_EQ(w, WAIT_OBJECT_0) << "no sign from the child";
}

TEST_F(Registry, EnumerationAtLoadFindsTheTwoPluggedAdaptersInSlotsZeroAndOne) {
  Plug("ZBENUM01");
  Plug("ZBENUM02");
  ASSERT_TRUE(library_.Load());
  const SlotView s0 = Slot(library_, 0), s1 = Slot(library_, 1);
  EXPECT_EQ(s0.state, DEV_EXIST_UNOPENED);
  EXPECT_EQ(s1.state, DEV_EXIST_UNOPENED);
  EXPECT_EQ((std::set<std::string>{s0.serial, s1.serial}),
            (std::set<std::string>{"ZBENUM01", "ZBENUM02"}));
  EXPECT_EQ(Slot(library_, 2).state, DEV_NOT_EXIST);
  library_.Unload();

  EXPECT_TRUE(InOrder(
      LogLines(),
      {"USB2InterfaceEnumerateDevices++", "the 0 = " + StoredPath(s0.serial) + ",status = 1",
       "the 1 = " + StoredPath(s1.serial) + ",status = 1", "USB2InterfaceEnumerateDevices--"}));
}

TEST_F(Registry, HotPlugOfAThirdAdapterReachesTheCallbackThroughTheSystem) {
  Plug("ZBHOT001");
  Plug("ZBHOT002");
  ASSERT_TRUE(library_.Load());
  library_->SetUSBNotify(1, RecordNotice);
  const DWORD monitor = GetWindowThreadProcessId(library_.window(), nullptr);
  NotificationBridge bridge(library_.window());
  ASSERT_TRUE(bridge.installed());
  ASSERT_TRUE(bridge.Prime(bus_.handle()));
  EXPECT_EQ(PendingNotices(), 0u) << "a device of another product took a slot";

  Plug("ZBHOT003");
  Notice n{};
  ASSERT_TRUE(NextNotice(n));
  EXPECT_EQ(n.index, 2);
  EXPECT_EQ(n.status, ZORBELT_DEVICE_ARRIVED);
  EXPECT_EQ(n.thread, monitor);
  library_.Settle();
  const SlotView arrived = Slot(library_, 2);
  EXPECT_EQ(arrived.state, DEV_EXIST_UNOPENED);
  EXPECT_EQ(arrived.serial, "ZBHOT003");

  Unplug("ZBHOT003");
  ASSERT_TRUE(NextNotice(n));
  EXPECT_EQ(n.index, 2);
  EXPECT_EQ(n.status, ZORBELT_DEVICE_REMOVED);
  library_.Settle();
  EXPECT_EQ(Slot(library_, 2).state, DEV_NOT_EXIST);
  EXPECT_EQ(Slot(library_, 0).state, DEV_EXIST_UNOPENED);
  library_.Unload();

  const std::string path = StoredPath("ZBHOT003");
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(
      InOrder(lines, {"DBT_DEVICEARRIVAL " + StoredPath("ZBPRIME", "5E77"), "USB device pluged",
                      "WM_DEVICECHANGE", "MonitoUSB++", "DBT_DEVICEARRIVAL " + path,
                      "Find a empty index = 2", "update dev[2] path = " + path, "USB device pluged",
                      "MonitoUSB--", "DBT_DEVICEREMOVECOMPLETE " + path, "USB device removed"}));
}

TEST_F(Registry, OpenSerialNumberResetAndCloseGoThroughTheDriver) {
  Plug("ZBOPEN01");
  Plug("ZBOPEN02");
  ASSERT_TRUE(library_.Load());
  ASSERT_EQ(library_->OpenDevice(), 0);
  ASSERT_EQ(library_->OpenDevice(), 1);
  EXPECT_EQ(library_->OpenDevice(), INVALID_DEVICE_INDEX);
  const SlotView opened = Slot(library_, 0);
  EXPECT_EQ(opened.state, DEV_EXIST_OPENED);
  ASSERT_TRUE(opened.serial == "ZBOPEN01" || opened.serial == "ZBOPEN02") << opened.serial;
  SharedAdapter& adapter0 = adapter(opened.serial);

  // The reset is a control request the bus pends: the call must wait for its completion.
  EXPECT_EQ(library_->ResetDevice(0), 1);
  const sim::RequestRecord reset = LastRequest(adapter0);
  EXPECT_EQ(reset.kind, sim::RequestKind::Control);
  EXPECT_EQ(reset.code, 0x220004u);
  EXPECT_TRUE(reset.completed);
  EXPECT_EQ(reset.error, 0u);

  EXPECT_EQ(library_->OpenDeviceByNumber(opened.serial.c_str()), INVALID_DEVICE_INDEX);
  EXPECT_EQ(library_->CloseDevice(0), 1);
  EXPECT_EQ(Slot(library_, 0).state, DEV_EXIST_UNOPENED);
  EXPECT_EQ(library_->ResetDevice(0), 0) << "a closed slot holds no handle";

  // Opened again by its serial, the adapter serves the new handle.
  EXPECT_EQ(library_->OpenDeviceByNumber(opened.serial.c_str()), 0);
  EXPECT_EQ(library_->ResetDevice(0), 1);
  EXPECT_EQ(library_->CloseDeviceByNumber(opened.serial.c_str()), 1);
  EXPECT_EQ(Slot(library_, 0).state, DEV_EXIST_UNOPENED);
  EXPECT_EQ(library_->CloseDevice(1), 1);
  EXPECT_EQ(Slot(library_, 1).state, DEV_EXIST_UNOPENED);
  library_.Unload();

  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, "dev index = 0 opened !"), 2u);
  EXPECT_EQ(Count(lines, "dev index = 1 opened !"), 1u);
  EXPECT_EQ(Count(lines, opened.serial + " has opened"), 1u);
}

// The child's half: loads the library in a directory of its own, sees the parent's open, opens
// the other adapter, lets the parent look, closes it. Its exit code says where it failed.
int RunSecondProcess(const std::string& parent_serial) {
  CreateDirectoryA("second", nullptr);
  SetCurrentDirectoryA("second");
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kChildReady);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, kChildGo);
  int rc = 0;
  {
    Library library;
    if (!library.Load()) return 10;
    const SlotView parents = Slot(library, 0);
    if (parents.state != DEV_EXIST_OPENED || parents.serial != parent_serial)
      rc = 11;
    else if (library->OpenDeviceByNumber(parent_serial.c_str()) != INVALID_DEVICE_INDEX)
      rc = 12;
    else if (library->OpenDevice() != 1)
      rc = 13;
    else if (library->ResetDevice(1) != 1)
      rc = 14;
    SetEvent(ready);
    if (rc == 0 && WaitForSingleObject(go, kGuardMs) != WAIT_OBJECT_0) rc = 15;
    library->CloseDevice(1);
  }
  const std::vector<std::string> lines = LogLines();
  // The table was filled by the parent: the child enumerates nothing.
  if (rc == 0 && (Count(lines, "USB2InterfaceEnumerateDevices++") != 1 ||
                  Count(lines, "USB2InterfaceEnumerateDevices--") != 0))
    rc = 16;
  if (rc == 0 && Count(lines, parent_serial + " has opened") != 1) rc = 17;
  CloseHandle(go);
  CloseHandle(ready);
  return rc;
}

TEST_F(Registry, TwoProcessesShareTheTableWithTheAdapterOpenInOne) {
  Plug("ZBTWO001");
  Plug("ZBTWO002");
  ASSERT_TRUE(library_.Load());
  ASSERT_EQ(library_->OpenDevice(), 0);
  const std::string ours = Slot(library_, 0).serial;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kChildReady);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, kChildGo);
  HANDLE child = StartChild("--second-process " + ours, scratch_.path());
  ASSERT_NE(child, nullptr);

  ASSERT_NO_FATAL_FAILURE(WaitUntilReady(ready, child));
  EXPECT_EQ(Slot(library_, 1).state, DEV_EXIST_OPENED) << "the child's open is not seen here";
  EXPECT_EQ(library_->OpenDevice(), INVALID_DEVICE_INDEX);
  EXPECT_EQ(library_->ResetDevice(0), 1) << "our adapter stopped serving us";
  SetEvent(go);
  EXPECT_EQ(WaitChild(child), 0u);
  EXPECT_EQ(Slot(library_, 1).state, DEV_EXIST_UNOPENED);
  EXPECT_EQ(Slot(library_, 0).state, DEV_EXIST_OPENED);
  EXPECT_EQ(library_->CloseDevice(0), 1);
  CloseHandle(go);
  CloseHandle(ready);
}

// The other process of a hot-plug: follows device events with its own monitor and says in its
// exit code which slot its callback was given (100 + index), or where it failed.
int RunFollower() {
  CreateDirectoryA("follower", nullptr);
  SetCurrentDirectoryA("follower");
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kChildReady);
  Bus bus;
  Library library;
  if (!bus.ok() || !library.Load()) return 20;
  library->SetUSBNotify(1, RecordNotice);
  NotificationBridge bridge(library.window());
  if (!bridge.installed() || !bridge.Prime(bus.handle())) return 21;
  SetEvent(ready);
  Notice n{};
  if (!NextNotice(n)) return 22;
  library.Settle();
  CloseHandle(ready);
  return n.status == ZORBELT_DEVICE_ARRIVED ? 100 + n.index : 23;
}

TEST_F(Registry, AHotPlugSeenByTwoProcessesIsRecordedOnceAndReachesBothCallbacks) {
  Plug("ZBFOL001");
  Plug("ZBFOL002");
  ASSERT_TRUE(library_.Load());
  library_->SetUSBNotify(1, RecordNotice);
  NotificationBridge bridge(library_.window());
  ASSERT_TRUE(bridge.installed());
  ASSERT_TRUE(bridge.Prime(bus_.handle()));
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kChildReady);
  HANDLE follower = StartChild("--follower", scratch_.path());
  ASSERT_NE(follower, nullptr);
  ASSERT_NO_FATAL_FAILURE(WaitUntilReady(ready, follower));

  Plug("ZBFOL003");
  Notice n{};
  ASSERT_TRUE(NextNotice(n));
  EXPECT_EQ(n.index, 2);
  EXPECT_EQ(n.status, ZORBELT_DEVICE_ARRIVED);
  library_.Settle();
  EXPECT_EQ(WaitChild(follower), 102u) << "the other process's callback";
  EXPECT_EQ(Slot(library_, 2).serial, "ZBFOL003");
  library_.Unload();
  CloseHandle(ready);

  // One of the two handlers recorded the adapter; the other found it in the slot.
  std::vector<std::string> lines = LogLines();
  const std::vector<std::string> other = LogLines("follower\\Zorbelt.log");
  ASSERT_FALSE(other.empty());
  lines.insert(lines.end(), other.begin(), other.end());
  EXPECT_EQ(Count(lines, "update dev[2] path = " + StoredPath("ZBFOL003")), 1u);
  EXPECT_EQ(Count(lines, "Find a existed index = 2"), 1u);
}

}  // namespace
}  // namespace zorbelt::wine::e2e

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--second-process") == 0)
    return zorbelt::wine::e2e::RunSecondProcess(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--follower") == 0)
    return zorbelt::wine::e2e::RunFollower();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
