// The device registry of the real Zorbelt.dll under Wine: the monitor thread and its hidden
// window, device events sent to that window, the device-access exports on the slots they fill,
// the refusal of paths that are no adapter interface, a second process on the same table, and
// unloading the library from a process that goes on.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/interface_record.h"
#include "../support/log_lines.h"
#include "wine_test_support.h"
#include "zorbelt.h"

using zorbelt::test::Between;
using zorbelt::test::Count;
using zorbelt::test::Export;
using zorbelt::test::LogLines;
using zorbelt::test::ScratchDirectory;
using zorbelt::test::WaitForMonitorWindow;

namespace {

using OpenDevice = uint8_t(__cdecl*)();
using ByNumber = uint8_t(__cdecl*)(const char*);
using ByIndex = uint8_t(__cdecl*)(uint8_t);
using GetSerial = uint8_t(__cdecl*)(uint8_t, char*);
using SetNotify = uint8_t(__cdecl*)(uint8_t, USBNotifyCallback);

constexpr char kInterfaceClass[] = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// What the system reports for an adapter: lower case, as Windows spells interface paths.
std::string AdapterPath(const std::string& serial) {
  return "\\\\?\\usb#vid_0483&pid_8001#" + serial + kInterfaceClass;
}
std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

struct Notice {
  uint8_t index;
  uint8_t status;
  DWORD thread;
};
std::vector<Notice> g_notices;
void __cdecl RecordNotice(uint8_t index, uint8_t status) {
  g_notices.push_back({index, status, GetCurrentThreadId()});
}

// Compares line by line, so that a failure names the first line that differs.
void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "line " << i;
  }
  EXPECT_EQ(actual.size(), expected.size());
}

// The library loaded in the current directory, with its monitor window up.
class Library {
 public:
  Library() : module_(LoadLibraryA("Zorbelt.dll")) {
    if (module_ != nullptr) window_ = WaitForMonitorWindow();
  }
  ~Library() { Unload(); }
  // The library holds its own module until its monitor is in its loop, so the module may go a
  // moment after our FreeLibrary: wait for that, so the log and the window are final.
  void Unload() {
    if (module_ == nullptr) return;
    FreeLibrary(module_);
    module_ = nullptr;
    zorbelt::test::WaitUntilLibraryUnloaded();
  }
  bool ready() const { return module_ != nullptr && window_ != nullptr; }
  HWND window() const { return window_; }
  template <typename F>
  F Get(const char* name) const {
    return Export<F>(module_, name);
  }
  // A WM_DEVICECHANGE as the system sends it, handled on the monitor's thread.
  void Event(WPARAM event, const void* record) const {
    SendMessageA(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  }
  void Interface(WPARAM event, const std::string& name) const {
    Event(event, zorbelt::test::InterfaceRecord(name).data());
  }
  void Plug(const std::string& serial) const { Interface(DBT_DEVICEARRIVAL, AdapterPath(serial)); }
  void Unplug(const std::string& serial) const {
    Interface(DBT_DEVICEREMOVECOMPLETE, AdapterPath(serial));
  }
  uint8_t Serial(uint8_t index, char (&serial)[10]) const {
    return Get<GetSerial>("Zorbelt_GetSerialNo")(index, serial);
  }

 private:
  HMODULE module_;
  HWND window_ = nullptr;
};

class WineRegistry : public ::testing::Test {
 protected:
  void SetUp() override { g_notices.clear(); }
  ScratchDirectory scratch_;
};

TEST_F(WineRegistry, MonitorStartsWithItsLinesAndAHiddenWindow) {
  Library library;
  ASSERT_TRUE(library.ready());
  HWND window = library.window();
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 400);
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  EXPECT_STREQ(name, "HideWin");
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  library.Unload();

  const std::vector<std::string> expected = {
      "InitMsgWindow++",
      "WM_CREATE",
      "RegisterUSBMonitor++",
      "RegisterUSBMonitor success",
      "USB2InterfaceEnumerateDevices++",
      "USB2InterfaceEnumerateDevices--",  // no adapter in this prefix
      "RegisterUSBMonitor--",
      "InitMsgWindow--",
  };
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Between(lines, "InitMsgWindow++", "InitMsgWindow--"), expected);
}

TEST_F(WineRegistry, DeviceEventsUpdateTheTableAndCallBackOnTheMonitorThread) {
  Library library;
  ASSERT_TRUE(library.ready());
  const DWORD monitor = GetWindowThreadProcessId(library.window(), nullptr);
  library.Get<SetNotify>("Zorbelt_SetUSBNotify")(1, RecordNotice);

  library.Plug("abc12345");
  library.Plug("zz000002");
  library.Plug("abc12345");  // already recorded: found again, the table unchanged
  library.Interface(DBT_DEVICEARRIVAL,
                    "\\\\?\\usb#vid_046d&pid_c52b#5&1#" + std::string(kInterfaceClass + 1));
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof volume;
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = 1u << 4;
  library.Event(DBT_DEVICEARRIVAL, &volume);
  library.Event(DBT_DEVNODES_CHANGED, nullptr);  // carries no record
  library.Unplug("abc12345");
  library.Unplug("abc12345");  // a second removal finds the slot again

  ASSERT_EQ(g_notices.size(), 5u);
  const uint8_t expected[][2] = {{0, 0x80}, {1, 0x80}, {0, 0x80}, {0, 0x00}, {0, 0x00}};
  for (std::size_t i = 0; i < g_notices.size(); ++i) {
    EXPECT_EQ(g_notices[i].index, expected[i][0]) << i;
    EXPECT_EQ(g_notices[i].status, expected[i][1]) << i;
    EXPECT_EQ(g_notices[i].thread, monitor) << i;
  }
  char serial[10];
  EXPECT_EQ(library.Serial(0, serial), DEV_NOT_EXIST);
  EXPECT_EQ(std::string(serial, 10), std::string(10, '\0'));
  EXPECT_EQ(library.Serial(1, serial), DEV_EXIST_UNOPENED);
  EXPECT_EQ(std::string(serial, 10), std::string("ZZ000002\0\0", 10));
  EXPECT_EQ(library.Serial(2, serial), DEV_NOT_EXIST);  // the foreign device took no slot
  library.Unload();

  const std::vector<std::string> lines = LogLines();
  const std::string first = "DBT_DEVICEARRIVAL " + Upper(AdapterPath("abc12345"));
  ExpectLines(Between(lines, "Zorbelt_SetUSBNotify--", "RAZ2ivu[0] Zorbelt_GetSerialNo++"),
              (std::vector<std::string>{
                  "Zorbelt_SetUSBNotify--",
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  first,
                  "Find a empty index = 0",
                  "update dev[0] path = " + Upper(AdapterPath("abc12345")),
                  "USB device pluged",
                  "MonitoUSB--",
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  "DBT_DEVICEARRIVAL " + Upper(AdapterPath("zz000002")),
                  "Find a empty index = 1",
                  "update dev[1] path = " + Upper(AdapterPath("zz000002")),
                  "USB device pluged",
                  "MonitoUSB--",
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  first,
                  "Find a existed index = 0",
                  "USB device pluged",
                  "MonitoUSB--",
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  "DBT_DEVICEARRIVAL "
                  "\\\\?\\USB#VID_046D&PID_C52B#5&1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}",
                  "USB device pluged",
                  "MonitoUSB--",
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  "MonitoUSB--",  // the volume
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  "MonitoUSB--",  // nodes changed
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  "DBT_DEVICEREMOVECOMPLETE " + Upper(AdapterPath("abc12345")),
                  "USB device removed",
                  "MonitoUSB--",
                  "WM_DEVICECHANGE",
                  "MonitoUSB++",
                  "DBT_DEVICEREMOVECOMPLETE " + Upper(AdapterPath("abc12345")),
                  "USB device removed",
                  "MonitoUSB--",
                  "RAZ2ivu[0] Zorbelt_GetSerialNo++",
              }));
}

TEST_F(WineRegistry, OpenOfARecordedAdapterThatIsNotThereFailsAndKeepsTheSlot) {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Plug("abc12345");
  EXPECT_EQ(library.Get<ByNumber>("Zorbelt_OpenDeviceByNumber")("ABC12345"), INVALID_DEVICE_INDEX);
  EXPECT_EQ(library.Get<OpenDevice>("Zorbelt_OpenDevice")(), INVALID_DEVICE_INDEX);
  char serial[10];
  EXPECT_EQ(library.Serial(0, serial), DEV_EXIST_UNOPENED);
  EXPECT_EQ(library.Get<ByIndex>("Zorbelt_ResetDevice")(0), 0);  // no handle of ours
  EXPECT_EQ(library.Get<ByIndex>("Zorbelt_CloseDevice")(0), 1);
  EXPECT_EQ(library.Serial(0, serial), DEV_EXIST_UNOPENED);
  library.Unload();

  const std::string path = Upper(AdapterPath("abc12345"));
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(
      Between(lines, "Zorbelt_OpenDeviceByNumber++", "Zorbelt_OpenDevice--"),
      (std::vector<std::string>{"Zorbelt_OpenDeviceByNumber++", "FindDevIndex++", "FindDevIndex--",
                                "DEV_EXIST_UNOPENED " + path, "INVALID_HANDLE_VALUE ABC12345",
                                "Zorbelt_OpenDeviceByNumber--", "Zorbelt_OpenDevice++",
                                "DEV_EXIST_UNOPENED " + path, "Zorbelt_OpenDevice--"}));
}

TEST_F(WineRegistry, PipeNamedLikeAnAdapterIsNeverOpened) {
  Library library;
  ASSERT_TRUE(library.ready());
  const std::string pipe =
      "\\\\.\\pipe\\zorbelt-vid_0483&pid_8001#" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED connect{};
  connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  library.Interface(DBT_DEVICEARRIVAL, pipe);
  char serial[10];
  ASSERT_EQ(library.Serial(0, serial), DEV_EXIST_UNOPENED) << "the arrival stores what it is given";
  EXPECT_EQ(library.Get<OpenDevice>("Zorbelt_OpenDevice")(), INVALID_DEVICE_INDEX);
  EXPECT_EQ(library.Get<ByNumber>("Zorbelt_OpenDeviceByNumber")("PIPE"), INVALID_DEVICE_INDEX);
  EXPECT_EQ(WaitForSingleObject(connect.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the library connected to the pipe";
  EXPECT_EQ(library.Serial(0, serial), DEV_EXIST_UNOPENED);

  // The check above can fail: the stored (upper-case) name does reach the server.
  HANDLE client = CreateFileA(Upper(pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(connect.hEvent, 5000), WAIT_OBJECT_0);
  CloseHandle(client);
  CloseHandle(connect.hEvent);
  CloseHandle(server);
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, "Refused to open a path that is no adapter interface: " + Upper(pipe)),
            2u);
}

TEST_F(WineRegistry, CloseMessageMinimisesAndTheMonitorGoesOn) {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Get<SetNotify>("Zorbelt_SetUSBNotify")(1, RecordNotice);
  EXPECT_EQ(SendMessageA(library.window(), WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(library.window()));
  EXPECT_TRUE(IsIconic(library.window()));
  library.Plug("abc12345");
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].status, 0x80);
  library.Unload();
  EXPECT_EQ(Count(LogLines(), "WM_CLOSE"), 1u);
}

// The child's half of the second-process tests: loads the library in its own directory, checks
// what the parent put in the table, records an adapter of its own and says how it went in its
// exit code.
int RunSecondProcess() {
  CreateDirectoryA("second", nullptr);
  SetCurrentDirectoryA("second");
  Library library;
  if (!library.ready()) return 10;
  char serial[10];
  if (library.Serial(0, serial) != DEV_EXIST_UNOPENED) return 11;
  if (std::string(serial) != "ABC12345") return 12;
  library.Plug("zz000002");  // goes to the first empty slot of the shared table
  library.Unload();
  const std::vector<std::string> lines = LogLines();
  if (Count(lines, "USB2InterfaceEnumerateDevices++") != 1) return 13;
  if (Count(lines, "USB2InterfaceEnumerateDevices--") != 0) return 14;  // enumerates nothing
  if (Count(lines, "update dev[1] path = " + Upper(AdapterPath("zz000002"))) != 1) return 15;
  return 0;
}

// Stays loaded until the process ends: the frame's lines only, no monitor shut-down.
int RunExitWithLibraryLoaded() {
  if (!Library().ready()) return 20;  // loads, waits, and unloads: a round first
  HMODULE module = LoadLibraryA("Zorbelt.dll");
  if (module == nullptr || WaitForMonitorWindow() == nullptr) return 21;
  ExitProcess(0);
}

// The child's half of the log test: loads the library in the parent's directory while the parent
// has it loaded, makes a call with pointers it refuses, and unloads.
int RunSameDirectory() {
  Library library;
  if (!library.ready()) return 30;
  using GetVersion = uint8_t(__cdecl*)(uint8_t, uint8_t, char*);
  if (library.Get<GetVersion>("Zorbelt_GetVersion")(7, 0, nullptr) != 0) return 31;
  return 0;
}

DWORD RunChild(const char* argument, const std::string& directory) {
  const HANDLE process = zorbelt::test::StartChild(argument, directory);
  if (process == nullptr) return 0xDEAD;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0xDEAD;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

TEST_F(WineRegistry, SecondProcessSharesTheTable) {
  Library library;
  ASSERT_TRUE(library.ready());
  library.Plug("abc12345");
  EXPECT_EQ(RunChild("--second-process", scratch_.path()), 0u);
  char serial[10];
  EXPECT_EQ(library.Serial(1, serial), DEV_EXIST_UNOPENED);
  EXPECT_STREQ(serial, "ZZ000002");
}

// A second process in the same directory: the system's share mode refuses it the first one's
// log, which stays whole, and it writes a log of its own beside it.
TEST_F(WineRegistry, ASecondProcessInTheSameDirectoryWritesALogOfItsOwn) {
  Library library;
  ASSERT_TRUE(library.ready());
  EXPECT_EQ(RunChild("--same-directory", scratch_.path()), 0u);
  library.Unload();
  const std::vector<std::string> ours = LogLines();
  EXPECT_EQ(Count(ours, "BUILD_VERSION: Zorbelt_DLL_V02"), 1u);
  EXPECT_EQ(Count(ours, "RAZ2ivu[7] Zorbelt_GetVersion++"), 0u);
  EXPECT_EQ(ours.back(), "-----------      End       -----------");
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA("Zorbelt-*.log", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "the second process wrote no log of its own";
  FindClose(find);
  const std::vector<std::string> theirs = LogLines(found.cFileName);
  EXPECT_EQ(Count(theirs, "BUILD_VERSION: Zorbelt_DLL_V02"), 1u);
  EXPECT_EQ(Count(theirs, "RAZ2ivu[7] Zorbelt_GetVersion++"), 1u);
  EXPECT_EQ(Count(theirs, "Zorbelt_GetVersion: no version buffer given"), 1u);
  EXPECT_EQ(theirs.back(), "-----------      End       -----------");
}

TEST_F(WineRegistry, ProcessExitEndsWithTheFrameLinesOnly) {
  EXPECT_EQ(RunChild("--exit-loaded", scratch_.path()), 0u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Count(lines, "WM_DESTROY"), 0u) << "the monitor was stopped at process exit";
  EXPECT_EQ(lines[lines.size() - 4], "InitMsgWindow--");
  EXPECT_EQ(lines[lines.size() - 3], "Dll_Process_Detach++");
  EXPECT_EQ(lines.back(), "-----------      End       -----------");
}

TEST_F(WineRegistry, UnloadEndsTheMonitorAndAReloadHasANewOne) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    g_notices.clear();
    Library library;
    ASSERT_TRUE(library.ready());
    HWND window = library.window();
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(thread, nullptr);
    library.Get<SetNotify>("Zorbelt_SetUSBNotify")(1, RecordNotice);
    library.Plug("abc12345");
    ASSERT_EQ(g_notices.size(), 1u);
    library.Unload();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the monitor thread lives on";
    CloseHandle(thread);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[lines.size() - 4], "Dll_Process_Detach++");
    EXPECT_EQ(lines[lines.size() - 3], "WM_DESTROY");
    EXPECT_EQ(lines.back(), "-----------      End       -----------");
  }
}

TEST_F(WineRegistry, UnloadRightAfterLoadLeavesNothingRunning) {
  for (int round = 0; round < 5; ++round) {
    HMODULE module = LoadLibraryA("Zorbelt.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(FreeLibrary(module));
  }
  Library library;  // and the next load still gets its monitor
  EXPECT_TRUE(library.ready());
}

// Suspends and resumes one thread without pause until told to stop: each suspension interrupts
// whatever wait the thread is in, and Wine then repeats that wait from its start.
class Interrupter {
 public:
  explicit Interrupter(HANDLE target)
      : target_(target), thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
  ~Interrupter() {
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* interrupter = static_cast<Interrupter*>(self);
    while (InterlockedCompareExchange(&interrupter->stop_, 0, 0) == 0) {
      if (SuspendThread(interrupter->target_) == static_cast<DWORD>(-1)) break;  // it has ended
      ResumeThread(interrupter->target_);
    }
    return 0;
  }
  HANDLE target_;
  volatile LONG stop_ = 0;
  HANDLE thread_;
};

// The monitor's last wait is interrupted over and over while the library unloads. Were any of
// those waits to return, the thread would run on in unmapped code and take the process down.
TEST_F(WineRegistry, UnloadWhileTheMonitorIsInterruptedEndsTheThreadInTheSystem) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Library library;
    ASSERT_TRUE(library.ready());
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | SYNCHRONIZE | THREAD_QUERY_INFORMATION,
                               FALSE, GetWindowThreadProcessId(library.window(), nullptr));
    ASSERT_NE(thread, nullptr);
    {
      Interrupter interrupter(thread);
      library.Unload();
      ASSERT_EQ(GetModuleHandleA("Zorbelt.dll"), nullptr);
      ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the monitor thread lives on";
    }
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u) << "the thread did not end through the queued ExitThread";
    CloseHandle(thread);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--second-process") == 0) return RunSecondProcess();
  if (argc == 2 && std::strcmp(argv[1], "--exit-loaded") == 0) return RunExitWithLibraryLoaded();
  if (argc == 2 && std::strcmp(argv[1], "--same-directory") == 0) return RunSameDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
