// Several processes on one shared table: each sees the others' slots and events, processes that
// load together all see the whole table, a killed opener locks nothing away, and processes that
// plug, open, close and unplug at once leave each adapter in one slot.
#include <functional>

#include "registry_scenarios.h"

namespace {

using namespace registry_scenarios;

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
// `before_go` runs once every loader is at the gate, before any of them goes on.
bool ReleaseStartGate(StartGate* gate, std::size_t loaders,
                      const std::function<void()>& before_go = {}) {
  unsetenv("ZORBELT_REGISTRY_GATE");
  close(gate->ready[1]);
  close(gate->go[0]);
  std::size_t arrived = 0;
  char c;
  while (arrived < loaders && read(gate->ready[0], &c, 1) == 1) ++arrived;
  close(gate->ready[0]);
  if (before_go) before_go();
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

// One of the processes that handle the same arrivals: with the library loaded (so its monitor
// handles every event on the bus), it plugs and unplugs an adapter of its own, at the same time
// as the others do theirs. Once bus_plug or bus_unplug has returned, every monitor has handled
// the event: the adapter is then in exactly one slot, or in none.
void ScenarioArrivalHandler() {
  const std::string serial = "ARRV" + fs::current_path().filename().string();  // 8 characters
  Library library;
  ASSERT_TRUE(library.ready());
  PassStartGate();  // every handler has its monitor running before the first plug
  const auto slots_holding = [&] {
    int slots = 0;
    for (uint8_t i = 0; i < 10; ++i) {
      std::string field;
      slots += library.State(i, &field) != DEV_NOT_EXIST && field == Serial8(serial.c_str());
    }
    return slots;
  };
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(bus_plug(serial.c_str()));
    ASSERT_EQ(slots_holding(), 1) << "after arrival " << round;
    ASSERT_TRUE(bus_unplug(serial.c_str()));
    ASSERT_EQ(slots_holding(), 0) << "after removal " << round;
  }
}
TEST(Scenario, ArrivalHandler) {
  if (!InChild()) GTEST_SKIP();
  ScenarioArrivalHandler();
}

// Seven processes (this one and six handlers), each handling every arrival and removal of six
// adapters that come and go at once. The first six arrivals come while this process holds the
// table lock, as a process in the middle of an update does: no monitor records any of them until
// it lets go. From then on the lock keeps each adapter in one slot.
void ScenarioProcessesHandlingTheSameArrivalsKeepEachAdapterInOneSlot() {
  Library library;
  ASSERT_TRUE(library.ready());
  HANDLE lock = CreateMutexA(nullptr, FALSE, "Global\\Zorbelt.DeviceTable.Lock");  // the library's
  ASSERT_NE(lock, nullptr);
  StartGate gate;
  ASSERT_TRUE(OpenStartGate(&gate));
  std::vector<pid_t> handlers(6);
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    Spawn("ArrivalHandler", std::to_string(1000 + i), std::getenv("ZORBELT_HOST_NAMESPACE"),
          &handlers[i], false);
  }
  bool held = false;
  EXPECT_TRUE(ReleaseStartGate(&gate, handlers.size(), [&] {
    held = WaitForSingleObject(lock, INFINITE) == WAIT_OBJECT_0;
  }));
  EXPECT_TRUE(held);
  // The handlers plug now; their arrivals reach every monitor, which must wait for the lock.
  int recorded = 0;
  for (int look = 0; look < 50 && recorded == 0; ++look) {
    for (const zorbelt::DeviceSlot& slot : SharedTable().slots) {
      recorded += slot.state.load() != DEV_NOT_EXIST;
    }
    usleep(2000);
  }
  EXPECT_EQ(recorded, 0) << "an arrival was recorded while another process held the table lock";
  if (held) ReleaseMutex(lock);
  CloseHandle(lock);
  for (pid_t handler : handlers) {
    int status = 0;
    waitpid(handler, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
SCENARIO(ProcessesHandlingTheSameArrivalsKeepEachAdapterInOneSlot)

}  // namespace
