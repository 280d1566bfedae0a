// The device registry of the real host library over the simulated bus. Every scenario runs in a
// child process of its own (this program again, one Scenario test picked), with a namespace and a
// working directory of its own: the shared table and the bus are fresh, the log is its own.
// Scenarios load the library with dlopen once the bus is set up, as a process loads it at start.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "registry/device_paths.h"
#include "platform/process_identity.h"
#include "platform/win32.h"
#include "shared_memory.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace fs = std::filesystem;
using namespace zorbelt::sim;

namespace {

bool InChild() {
  return std::getenv("ZORBELT_REGISTRY_CHILD") != nullptr;
}

// Runs `self --gtest_filter=Scenario.<name>` in `dir` with the namespace `ns`; its exit status.
int Spawn(const std::string& name, const fs::path& dir, const std::string& ns,
          pid_t* child_pid = nullptr, bool wait = true) {
  fs::create_directories(dir);
  const std::string filter = "--gtest_filter=Scenario." + name;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
    setenv("ZORBELT_REGISTRY_CHILD", "1", 1);
    execl("/proc/self/exe", "registry_test", filter.c_str(), "--gtest_brief=1",
          static_cast<char*>(nullptr));
    _exit(121);
  }
  if (child_pid != nullptr) *child_pid = pid;
  if (!wait) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Removes the shared memory of namespace `ns` (not this process's own).
void RemoveNamespace(const std::string& ns) {
  const char* own = std::getenv("ZORBELT_HOST_NAMESPACE");
  const std::string saved = own != nullptr ? own : "";
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  bus_remove_namespace();
  if (own != nullptr) {
    setenv("ZORBELT_HOST_NAMESPACE", saved.c_str(), 1);
  } else {
    unsetenv("ZORBELT_HOST_NAMESPACE");
  }
}

// The parent's half: a scenario in a fresh namespace and directory. The namespace carries this
// process's ID, so whatever stands under its name was left by an earlier process that had it.
int RunScenario(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("zorbelt-registry-" + std::to_string(getpid()) + "-" + name);
  const std::string ns = name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  RemoveNamespace(ns);
  const int status = Spawn(name, dir, ns);
  RemoveNamespace(ns);
  if (status == 0) fs::remove_all(dir);
  return status;
}

std::vector<std::string> LogLines(const fs::path& path = "Zorbelt.log") {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  std::size_t n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}
// The lines from `first` up to the next `last`.
std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& first,
                                 const std::string& last) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (out.empty() && line != first) continue;
    out.push_back(line);
    if (line == last && out.size() > 1) break;
  }
  return out;
}

std::string Path(const std::string& serial) {
  std::string path = bus_interface_path(0x0483, 0x8001, serial.c_str());
  for (char& c : path) c = zorbelt::UpperAscii(c);
  return path;
}

// The table as any process that maps the shared section sees it, and may write it.
zorbelt::DeviceTable& SharedTable() {
  static auto* const table = static_cast<zorbelt::DeviceTable*>(
      zorbelt_host_map_shared_section("dlldata", sizeof(zorbelt::DeviceTable),
                                      [](void* memory) { new (memory) zorbelt::DeviceTable{}; }));
  return *table;
}

// An adapter's interface path as the system gives it, with an instance identifier of `length`
// characters.
std::string AdapterPathOfLength(std::size_t length, char fill) {
  return bus_interface_path(0x0483, 0x8001, std::string(length, fill).c_str());
}

struct Notice {
  uint8_t index, status;
  bool operator==(const Notice&) const = default;
};
std::vector<Notice> g_notices;
void RecordNotice(uint8_t index, uint8_t status) {
  g_notices.push_back({index, status});
}

// The library as a scenario loads it, with its exports and its monitor window.
class Library {
 public:
  Library() {
    module_ = dlopen(ZORBELT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) return;
    // The monitor starts on a thread of its own; a message sent to its window is handled once it
    // is in its loop, after the enumeration.
    for (int i = 0; i < 2000 && window_ == nullptr; ++i) {
      window_ = FindWindowA("HideWin", "The hide window");
      if (window_ == nullptr) usleep(5000);
    }
    if (window_ != nullptr) SendMessageA(window_, WM_NULL, 0, 0);
  }
  ~Library() { Unload(); }
  void Unload() {
    if (module_ != nullptr) dlclose(module_);
    module_ = nullptr;
  }
  bool ready() const { return window_ != nullptr; }
  HWND window() const { return window_; }
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(dlsym(module_, name));
  }
  uint8_t Open() const { return Get<uint8_t()>("Zorbelt_OpenDevice")(); }
  uint8_t OpenBy(const char* text) const {
    return Get<uint8_t(const char*)>("Zorbelt_OpenDeviceByNumber")(text);
  }
  uint8_t Close(uint8_t index) const { return Get<uint8_t(uint8_t)>("Zorbelt_CloseDevice")(index); }
  uint8_t CloseBy(const char* text) const {
    return Get<uint8_t(const char*)>("Zorbelt_CloseDeviceByNumber")(text);
  }
  uint8_t Reset(uint8_t index) const { return Get<uint8_t(uint8_t)>("Zorbelt_ResetDevice")(index); }
  uint8_t State(uint8_t index, std::string* serial = nullptr) const {
    char field[10];
    std::memset(field, 0x55, sizeof field);
    const uint8_t state = Get<uint8_t(uint8_t, char*)>("Zorbelt_GetSerialNo")(index, field);
    if (serial != nullptr) *serial = std::string(field, 10);
    return state;
  }
  void Notify(uint8_t trace, USBNotifyCallback callback) const {
    Get<uint8_t(uint8_t, USBNotifyCallback)>("Zorbelt_SetUSBNotify")(trace, callback);
  }
  // A WM_DEVICECHANGE with a device-interface record, as a window gets it from the system.
  void Interface(WPARAM event, const std::string& name) const {
    std::vector<char> bytes(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
    record->dbcc_size = static_cast<DWORD>(bytes.size());
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(record->dbcc_name, name.c_str(), name.size() + 1);
    SendMessageA(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  }
  // The same record in the wide layout, as Wine 8.0 hands it to an ANSI window: `units` UTF-16
  // units of `name` (its NUL among them when it fits), the record ending right after them.
  void WideInterface(WPARAM event, const std::string& name, std::size_t units) const {
    constexpr std::size_t kNameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    std::vector<char> bytes(kNameAt + 2 * units);
    auto* record = reinterpret_cast<DEV_BROADCAST_HDR*>(bytes.data());
    record->dbch_size = static_cast<DWORD>(bytes.size());
    record->dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    for (std::size_t i = 0; i < units && i < name.size(); ++i) bytes[kNameAt + 2 * i] = name[i];
    SendMessageA(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(bytes.data()));
  }

 private:
  void* module_ = nullptr;
  HWND window_ = nullptr;
};

std::string Serial8(const char* text) {
  return std::string(text, 8) + std::string(2, '\0');
}

// The first slots hold these adapters, unopened, and the next slot is empty.
void ExpectUnopenedSlots(const Library& library, const std::vector<const char*>& serials) {
  std::string serial;
  for (uint8_t i = 0; i < serials.size(); ++i) {
    EXPECT_EQ(library.State(i, &serial), DEV_EXIST_UNOPENED) << int(i);
    EXPECT_EQ(serial, Serial8(serials[i])) << int(i);
  }
  EXPECT_EQ(library.State(static_cast<uint8_t>(serials.size())), DEV_NOT_EXIST);
}

#define SCENARIO(name)                                                    \
  TEST(Registry, name) {                                                  \
    EXPECT_EQ(RunScenario(#name), 0);                                     \
  }                                                                       \
  TEST(Scenario, name) {                                                  \
    if (!InChild()) GTEST_SKIP() << "runs as a child of Registry." #name; \
    Scenario##name();                                                     \
  }

// --- enumeration ---------------------------------------------------------------------------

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
      disagreeing += serial != std::string(10, '\0');
    } else {
      ++present;
      disagreeing += serial != Serial8("CCC00003");
    }
  }
  done.store(true);
  hot_plug.join();
  EXPECT_EQ(disagreeing, 0u) << "of " << empty << " empty and " << present << " present";
  EXPECT_GT(empty, 0u);
  EXPECT_GT(present, 0u);
}
SCENARIO(SerialNumberAgreesWithTheStateWhileTheAdapterComesAndGoes)

void ScenarioEnumerationWithNoAdapterFillsNothing() {
  Library library;
  ASSERT_TRUE(library.ready());
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(library.State(i), DEV_NOT_EXIST) << int(i);
  library.Unload();
  EXPECT_EQ(
      Between(LogLines(), "USB2InterfaceEnumerateDevices++", "USB2InterfaceEnumerateDevices--"),
      (std::vector<std::string>{"USB2InterfaceEnumerateDevices++",
                                "USB2InterfaceEnumerateDevices--"}));
}
SCENARIO(EnumerationWithNoAdapterFillsNothing)

void ScenarioTwelveAdaptersFillTheTenSlots() {
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(bus_plug(("SER" + std::to_string(10000 + i)).c_str()));
  Library library;
  ASSERT_TRUE(library.ready());
  std::string serial;
  for (uint8_t i = 0; i < 10; ++i) {
    EXPECT_EQ(library.State(i, &serial), DEV_EXIST_UNOPENED);
    EXPECT_EQ(serial, Serial8(("SER" + std::to_string(10000 + i)).c_str()));
  }
  library.Unload();
  std::size_t stored = 0;
  for (const std::string& line : LogLines()) stored += line.rfind("the ", 0) == 0;
  EXPECT_EQ(stored, 10u);
}
SCENARIO(TwelveAdaptersFillTheTenSlots)

// --- hot plug -----------------------------------------------------------------------------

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

// --- device access --------------------------------------------------------------------------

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

// --- processes ------------------------------------------------------------------------------

// The second process: sees the first one's slots, enumerates nothing, cannot use or close the
// first one's adapter, and records a new adapter with it.
void ScenarioSecondProcess() {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Notify(1, RecordNotice);
  std::string serial;
  EXPECT_EQ(library.State(0, &serial), DEV_EXIST_OPENED);
  EXPECT_EQ(serial, Serial8("AAA00001"));
  EXPECT_EQ(library.Open(), INVALID_DEVICE_INDEX);
  ASSERT_TRUE(bus_plug("BBB00002"));
  EXPECT_EQ(g_notices, (std::vector<Notice>{{1, 0x80}}));
  // Our own open handle, very likely with the same value as the first process's handle of
  // slot 0 (both processes number their handles alike): slot 0's calls must not reach it.
  ASSERT_EQ(library.Open(), 1);
  const std::size_t requests = bus_requests("BBB00002").size();
  EXPECT_EQ(library.Reset(0), 0) << "the other process's handle was used here";
  EXPECT_EQ(bus_requests("BBB00002").size(), requests);
  EXPECT_EQ(library.Close(0), 1);
  EXPECT_EQ(library.State(0), DEV_EXIST_OPENED) << "a close here released the other's adapter";
  EXPECT_EQ(library.Reset(1), 1);
  library.Close(1);
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, "USB2InterfaceEnumerateDevices++"), 1u);
  EXPECT_EQ(Count(lines, "USB2InterfaceEnumerateDevices--"), 0u);
}
TEST(Scenario, SecondProcess) {
  if (!InChild()) GTEST_SKIP();
  ScenarioSecondProcess();
}

void ScenarioTwoProcessesShareTheTableAndEachEvent() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  Library library;
  ASSERT_TRUE(library.ready());
  library.Notify(1, RecordNotice);
  ASSERT_EQ(library.Open(), 0);
  EXPECT_EQ(Spawn("SecondProcess", "second", std::getenv("ZORBELT_HOST_NAMESPACE")), 0);
  bus_flush_events();
  EXPECT_EQ(g_notices, (std::vector<Notice>{{1, 0x80}}));
  EXPECT_EQ(library.Reset(0), 1) << "our handle stopped working";
  EXPECT_EQ(library.State(1), DEV_EXIST_UNOPENED);
  library.Close(0);
  library.Unload();
  const std::vector<std::string> ours = LogLines(), theirs = LogLines("second/Zorbelt.log");
  const std::string update = "update dev[1] path = " + Path("BBB00002");
  EXPECT_EQ(Count(ours, update) + Count(theirs, update), 1u) << "recorded twice, or never";
  EXPECT_EQ(Count(ours, "Find a existed index = 1") + Count(theirs, "Find a existed index = 1"),
            1u);
}
SCENARIO(TwoProcessesShareTheTableAndEachEvent)

// Loaders started together wait at a gate until the last one has started: two pipes, of which
// each loader inherits one end (the other ends close at its exec).
struct StartGate {
  int ready[2];
  int go[2];
};
bool OpenStartGate(StartGate* gate) {
  if (pipe2(gate->ready, O_CLOEXEC) != 0 || pipe2(gate->go, O_CLOEXEC) != 0) return false;
  if (fcntl(gate->ready[1], F_SETFD, 0) != 0 || fcntl(gate->go[0], F_SETFD, 0) != 0) return false;
  return setenv("ZORBELT_REGISTRY_GATE",
                (std::to_string(gate->ready[1]) + " " + std::to_string(gate->go[0])).c_str(),
                1) == 0;
}
// The starter's side, once every loader has been started: lets them go together.
bool ReleaseStartGate(StartGate* gate, std::size_t loaders) {
  unsetenv("ZORBELT_REGISTRY_GATE");
  close(gate->ready[1]);
  close(gate->go[0]);
  std::size_t arrived = 0;
  char c;
  while (arrived < loaders && read(gate->ready[0], &c, 1) == 1) ++arrived;
  close(gate->ready[0]);
  close(gate->go[1]);
  return arrived == loaders;
}
// A loader's side: says it is there, then waits for the gate to open.
void PassStartGate() {
  const char* gate = std::getenv("ZORBELT_REGISTRY_GATE");
  if (gate == nullptr) return;
  int ready = -1, go = -1;
  if (std::sscanf(gate, "%d %d", &ready, &go) != 2) return;
  char c = 1;
  if (write(ready, &c, 1) != 1) return;
  close(ready);
  while (read(go, &c, 1) > 0) {
  }
  close(go);
}

// A process that loads the library and asks at once, as a program does: it sees every adapter,
// also while another process is still filling the table.
void ScenarioFirstCallsSeeEveryAdapter() {
  PassStartGate();
  void* module = dlopen(ZORBELT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  auto serial_no =
      reinterpret_cast<uint8_t (*)(uint8_t, char*)>(dlsym(module, "Zorbelt_GetSerialNo"));
  int present = 0;
  for (uint8_t i = 0; i < 10; ++i) {
    char field[10];
    present += serial_no(i, field) != DEV_NOT_EXIST;
  }
  EXPECT_EQ(present, 10);
  dlclose(module);
}
TEST(Scenario, FirstCallsSeeEveryAdapter) {
  if (!InChild()) GTEST_SKIP();
  ScenarioFirstCallsSeeEveryAdapter();
}

// Programs started at the same moment on a machine with ten adapters and other USB devices,
// before any of them has the table: one enumerates, the others load meanwhile.
void ScenarioLoadingTogether() {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(bus_plug(("ALL" + std::to_string(10000 + i)).c_str()));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(bus_plug_other(("OTHER" + std::to_string(100 + i)).c_str(), 0x046D, 0xC52B));
  }
  StartGate gate;
  ASSERT_TRUE(OpenStartGate(&gate));
  std::vector<pid_t> loaders(8);
  for (std::size_t i = 0; i < loaders.size(); ++i) {
    Spawn("FirstCallsSeeEveryAdapter", std::to_string(2000 + i),
          std::getenv("ZORBELT_HOST_NAMESPACE"), &loaders[i], false);
  }
  EXPECT_TRUE(ReleaseStartGate(&gate, loaders.size()));
  for (pid_t loader : loaders) {
    int status = 0;
    waitpid(loader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  bus_remove_namespace();
}
TEST(Scenario, LoadingTogether) {
  if (!InChild()) GTEST_SKIP();
  ScenarioLoadingTogether();
}

// Each round in a namespace of its own, so that each has a first enumeration to race.
void ScenarioProcessesLoadingTogetherEachSeeTheWholeTable() {
  const std::string ns = std::getenv("ZORBELT_HOST_NAMESPACE");
  for (int round = 0; round < 10; ++round) {
    const std::string name = "round" + std::to_string(round);
    EXPECT_EQ(Spawn("LoadingTogether", name, ns + "-" + name), 0) << name;
  }
}
SCENARIO(ProcessesLoadingTogetherEachSeeTheWholeTable)

void ScenarioHolder() {
  Library library;
  ASSERT_TRUE(library.ready());
  ASSERT_EQ(library.Open(), 0);
  std::ofstream("opened") << "1";
  for (;;) pause();  // until killed
}
TEST(Scenario, Holder) {
  if (!InChild()) GTEST_SKIP();
  ScenarioHolder();
}

void ScenarioKilledOpenerDoesNotLockTheAdapterAway() {
  ASSERT_TRUE(bus_plug("AAA00001"));
  pid_t holder = 0;
  Spawn("Holder", "holder", std::getenv("ZORBELT_HOST_NAMESPACE"), &holder, false);
  for (int i = 0; i < 2000 && !fs::exists("holder/opened"); ++i) usleep(5000);
  ASSERT_TRUE(fs::exists("holder/opened"));
  Library library;
  ASSERT_TRUE(library.ready());
  EXPECT_EQ(library.Open(), INVALID_DEVICE_INDEX);  // held by a live process
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(library.State(0), DEV_EXIST_OPENED);
  EXPECT_EQ(library.Open(), 0) << "the dead opener keeps the adapter";
  EXPECT_EQ(library.Reset(0), 1);
  library.Close(0);
  EXPECT_EQ(library.State(0), DEV_EXIST_UNOPENED);
}
SCENARIO(KilledOpenerDoesNotLockTheAdapterAway)

}  // namespace

namespace {

// One of the stress run's processes: plugs, opens, closes and unplugs an adapter of its own many
// times while the others do the same, and leaves it plugged in.
void ScenarioStressWorker() {
  const std::string serial = "STRS" + fs::current_path().filename().string();  // 8 characters
  Library library;
  ASSERT_TRUE(library.ready());
  for (int round = 0; round < 25; ++round) {
    ASSERT_TRUE(bus_plug(serial.c_str()));
    const uint8_t index = round % 2 ? library.OpenBy(serial.c_str()) : library.Open();
    if (index != INVALID_DEVICE_INDEX) library.Close(index);
    ASSERT_TRUE(bus_unplug(serial.c_str()));
  }
  ASSERT_TRUE(bus_plug(serial.c_str()));
}
TEST(Scenario, StressWorker) {
  if (!InChild()) GTEST_SKIP();
  ScenarioStressWorker();
}

void ScenarioConcurrentPlugOpenCloseEndsWithEachAdapterInOneSlot() {
  Library library;
  ASSERT_TRUE(library.ready());
  std::vector<pid_t> workers(4);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    Spawn("StressWorker", std::to_string(1000 + i), std::getenv("ZORBELT_HOST_NAMESPACE"),
          &workers[i], false);
  }
  for (pid_t worker : workers) {
    int status = 0;
    waitpid(worker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  bus_flush_events();
  const std::vector<BusDevice> present = bus_list();
  ASSERT_EQ(present.size(), workers.size());
  for (const BusDevice& device : present) {
    int slots = 0;
    const std::string serial = device.instance;
    for (uint8_t i = 0; i < 10; ++i) {
      std::string field;
      if (library.State(i, &field) != DEV_NOT_EXIST && field == Serial8(serial.c_str())) ++slots;
    }
    EXPECT_EQ(slots, 1) << serial;
  }
  int live = 0;
  for (uint8_t i = 0; i < 10; ++i) live += library.State(i) != DEV_NOT_EXIST;
  EXPECT_EQ(live, static_cast<int>(workers.size()));
}
SCENARIO(ConcurrentPlugOpenCloseEndsWithEachAdapterInOneSlot)

}  // namespace
