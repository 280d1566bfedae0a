// What the registry's scenarios share. Every scenario runs in a child process of its own (the
// test program again, one Scenario test picked), with a namespace and a working directory of its
// own: the shared table and the bus are fresh, the log is its own. Scenarios load the library
// with dlopen once the bus is set up, as a process loads it at start.
//
// SCENARIO(Name) after `void ScenarioName()` makes two tests: Registry.Name, which runs the
// scenario in its child, and Scenario.Name, the child's half (skipped unless run as the child).
#pragma once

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

#include "../support/adapter_paths.h"
#include "../support/interface_record.h"
#include "../support/log_lines.h"
#include "../support/namespaces.h"
#include "platform/process_identity.h"
#include "platform/win32.h"
#include "registry/device_paths.h"
#include "shared_memory.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace registry_scenarios {

namespace fs = std::filesystem;
using namespace zorbelt::sim;
using zorbelt::test::AdapterPathOfLength;
using zorbelt::test::Between;
using zorbelt::test::Count;
using zorbelt::test::LogLines;
using zorbelt::test::RemoveNamespace;

inline bool InChild() {
  return std::getenv("ZORBELT_REGISTRY_CHILD") != nullptr;
}

// Runs `self --gtest_filter=Scenario.<name>` in `dir` with the namespace `ns`; its exit status.
inline int Spawn(const std::string& name, const fs::path& dir, const std::string& ns,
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

// The parent's half: a scenario in a fresh namespace and directory. The namespace carries this
// process's ID, so whatever stands under its name was left by an earlier process that had it.
inline int RunScenario(const std::string& name) {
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

// An adapter's path as its slot stores it.
inline std::string Path(const std::string& serial) {
  return zorbelt::test::StoredPath(serial);
}

// The table as any process that maps the shared section sees it, and may write it.
inline zorbelt::DeviceTable& SharedTable() {
  static auto* const table = static_cast<zorbelt::DeviceTable*>(
      zorbelt_host_map_shared_section("dlldata", sizeof(zorbelt::DeviceTable),
                                      [](void* memory) { new (memory) zorbelt::DeviceTable{}; }));
  return *table;
}

struct Notice {
  uint8_t index, status;
  bool operator==(const Notice&) const = default;
};
inline std::vector<Notice> g_notices;
inline void RecordNotice(uint8_t index, uint8_t status) {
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
    Event(event, zorbelt::test::InterfaceRecord(name));
  }
  // The same record in the wide layout, as Wine 8.0 hands it to an ANSI window.
  void WideInterface(WPARAM event, const std::string& name, std::size_t units) const {
    Event(event, zorbelt::test::WideInterfaceRecord(name, units));
  }

 private:
  // A WM_DEVICECHANGE as the system sends it, handled on the monitor's thread.
  void Event(WPARAM event, const std::vector<char>& record) const {
    SendMessageA(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
  }

  void* module_ = nullptr;
  HWND window_ = nullptr;
};

inline std::string Serial8(const char* text) {
  return zorbelt::test::SerialField(text);
}

// The first slots hold these adapters, unopened, and the next slot is empty.
inline void ExpectUnopenedSlots(const Library& library, const std::vector<const char*>& serials) {
  std::string serial;
  for (uint8_t i = 0; i < serials.size(); ++i) {
    EXPECT_EQ(library.State(i, &serial), DEV_EXIST_UNOPENED) << int(i);
    EXPECT_EQ(serial, Serial8(serials[i])) << int(i);
  }
  EXPECT_EQ(library.State(static_cast<uint8_t>(serials.size())), DEV_NOT_EXIST);
}

}  // namespace registry_scenarios

#define SCENARIO(name)                                                    \
  TEST(Registry, name) {                                                  \
    EXPECT_EQ(RunScenario(#name), 0);                                     \
  }                                                                       \
  TEST(Scenario, name) {                                                  \
    if (!InChild()) GTEST_SKIP() << "runs as a child of Registry." #name; \
    Scenario##name();                                                     \
  }
