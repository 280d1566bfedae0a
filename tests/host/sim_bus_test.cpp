// The simulated USB bus as a component: devices and their paths, events broadcast to real
// listening processes, opens of dead processes, firmware-update round trips, the permissions of
// its shared memory, and the zorbelt-sim command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_bus_child.h"
#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/bus_device.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/namespace_segment.h"

namespace sim = zorbelt::sim;
using zorbelt::testing::Child;

namespace {

// Turns an event into one comparable line: kind, class, then name. The arrays are indexed by the
// enums' numeric values, so their order must follow the enums. A nodes-changed event with no name
// comes out as "nodes-changed interface " with the trailing space, and the expected strings
// include that space.
std::string describe(const sim::DeviceEvent& e) {
  static const char* const kinds[] = {"arrival", "removal", "nodes-changed"};
  static const char* const classes[] = {"interface", "volume", "port"};
  std::string text = std::string(kinds[static_cast<int>(e.kind)]) + " " +
                     classes[static_cast<int>(e.cls)] + " " + e.name;
  // A volume's mask is appended in decimal right after the name. With an empty name, mask 0x10
  // gives "arrival volume 16".
  if (e.cls == sim::DeviceClass::Volume) text += std::to_string(e.volume_mask);
  return text;
}

// Builds the path the bus gives a plugged adapter with this serial. The serial is lowered in it:
// "ZB000001" appears as "#zb000001#".
std::string adapter_path(const char* serial) {
  return sim::bus_interface_path(0x0483, 0x8001, serial);
}

// Events this process's listener received.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  static void on_event(const sim::DeviceEvent& e, void* self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lock(r->mutex);
    r->events.push_back(describe(e));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Empties the list while handing it over, so each take() holds just the events since the one
    // before. The tests rely on this to check one step at a time.
    return std::exchange(events, {});
  }
};

class SimBus : public ::testing::Test {
 protected:
  // The bus is shared with child processes and commands and outlives a single test, so each test
  // starts by clearing what the previous one left plugged or open.
  void SetUp() override { sim::bus_reset(); }
  // bus_unlisten takes no handle: listening belongs to the process, and would otherwise carry over
  // into the next test with a pointer to this test's Recorder. It also runs after tests that never
  // listened.
  void TearDown() override { sim::bus_unlisten(); }
};

// Instance names in list order. Unlike the paths, they keep the case they were plugged with.
std::vector<std::string> instances() {
  std::vector<std::string> out;
  for (const sim::BusDevice& d : sim::bus_list()) out.push_back(d.instance);
  return out;
}

// Runs the real command through the shell and returns its stdout and stderr mixed. *status
// receives the raw pclose() value, so an exit code has to be taken out with WEXITSTATUS; comparing
// with 0 works directly. With an empty ns the command inherits this process's environment
// unchanged; otherwise the variable is set for that one command.
std::string run_command(const std::string& arguments, int* status, const std::string& ns = "") {
  const std::string env = ns.empty() ? "" : "ZORBELT_HOST_NAMESPACE='" + ns + "' ";
  // ZORBELT_SIM_COMMAND must be a string literal, since it is joined to the " " after it at
  // compile time.
  std::FILE* p = popen((env + ZORBELT_SIM_COMMAND " " + arguments + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  *status = pclose(p);
  return out;
}

TEST_F(SimBus, ListsPresentDevicesInPlugOrderWithWindowsPaths) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  ASSERT_TRUE(sim::bus_plug_other("5&2F3E7A1&0&2", 0x046D, 0xC52B));
  // Differs from the first serial by case alone, so accepting it would put two devices at the same
  // lower-case path.
  EXPECT_FALSE(sim::bus_plug("zb000001")) << "instance names ignore case";
  EXPECT_FALSE(sim::bus_plug_other("X1", 0x0483, 0x8001)) << "an adapter is plugged as one";

  auto list = sim::bus_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path,
            "\\\\?\\usb#vid_0483&pid_8001#zb000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_TRUE(list[0].adapter);
  EXPECT_EQ(list[2].path,
            "\\\\?\\usb#vid_046d&pid_c52b#5&2f3e7a1&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_FALSE(list[2].adapter);

  // Unplugged and plugged again, an adapter is listed last, as Windows lists by arrival.
  ASSERT_TRUE(sim::bus_unplug("ZB000001"));
  EXPECT_FALSE(sim::bus_unplug("ZB000001"));
  EXPECT_EQ(instances(), (std::vector<std::string>{"ZB000002", "5&2F3E7A1&0&2"}));
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  EXPECT_EQ(instances(), (std::vector<std::string>{"ZB000002", "5&2F3E7A1&0&2", "ZB000001"}));
  // Still three with unplugged records included: plugging ZB000001 again reused its record and did
  // not add a second one.
  EXPECT_EQ(sim::bus_list(true).size(), 3u);
}

// Covers both sides of the length limit: 201 characters are refused here and 200 are accepted
// below. '#' separates the parts of a path and the backslash begins it, so an instance holding
// either could not be told from the text around it.
TEST_F(SimBus, RefusesInstancesThatCannotBeAPathSegment) {
  for (const std::string& bad :
       std::vector<std::string>{"", "A#B", "A\\B", "A/B", "A B", std::string(201, 'A')})
    EXPECT_FALSE(sim::bus_plug_other(bad.c_str(), 0x1234, 0x5678)) << '"' << bad << '"';
  // An adapter's serial field holds 8 characters: a longer one would read as another's.
  std::string why;
  EXPECT_FALSE(sim::bus_plug("ZB0000011", &why));
  EXPECT_EQ(why, "a serial number has at most 8 characters");
  EXPECT_TRUE(sim::bus_plug("ZB000001"));
  EXPECT_TRUE(sim::bus_plug_other(std::string(200, 'A').c_str(), 0x1234, 0x5678))
      << "long paths exist";
  // Index 1 is the long device, plugged after ZB000001. Its path has 26 characters before the
  // instance, 200 for it, one '#' and 38 for the braced GUID, 265 in all, so a 255-character limit
  // anywhere would cut it.
  EXPECT_GT(sim::bus_list()[1].path.size(), 255u);
}

TEST_F(SimBus, AdaptersFillUpAndAReplugComesBackFresh) {
  // A0 to A15 take all 16 adapter places, which makes A16 the first one refused.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(sim::bus_plug(("A" + std::to_string(i)).c_str()));
  std::string why;
  EXPECT_FALSE(sim::bus_plug("A16", &why)) << "no model state left";
  EXPECT_EQ(why, "16 adapters are on the bus, the most it holds: unplug one");
  ASSERT_TRUE(sim::bus_plug_other("OTHER", 0x1234, 0x5678)) << "other devices need none";

  const uint8_t data[4] = {1, 2, 3, 4};
  // with_adapter finds the adapter by serial and runs the callback on its state. Its result tells
  // whether there was such an adapter, which is why it is false for OTHER at the end, a device
  // without adapter state.
  sim::with_adapter("A3", [&](sim::AdapterState& s) {
    sim::buffer_load(s, 0, data, 4);
    sim::flash_load(s, 0x1000, data, 4);
  });
  // The unplug brings the count down to 15, so A3 can be plugged again on a bus that was full.
  ASSERT_TRUE(sim::bus_unplug("A3"));
  ASSERT_TRUE(sim::bus_plug("A3"));
  uint8_t buffer[4] = {}, flash[4] = {};
  ASSERT_TRUE(sim::with_adapter("A3", [&](sim::AdapterState& s) {
    sim::buffer_peek(s, 0, buffer, 4);
    sim::flash_peek(s, 0x1000, flash, 4);
  }));
  EXPECT_EQ(buffer[0], 0) << "power cycled";
  EXPECT_EQ(flash[3], 4) << "flash kept";
  EXPECT_FALSE(sim::with_adapter("OTHER", [](sim::AdapterState&) {}));
}

// Only present devices fill the bus: the record of one unplugged longest ago makes room.
TEST_F(SimBus, UnpluggedDevicesMakeRoomForNewOnes) {
  // One device is present at a time, yet 40 different serials pass through, far more than the 16
  // adapters that fit at once. Records that were never given up would make a plug fail partway
  // through the loop.
  for (int i = 0; i < 40; ++i) {
    const std::string serial = "U" + std::to_string(i);
    ASSERT_TRUE(sim::bus_plug(serial.c_str())) << serial;
    ASSERT_TRUE(sim::bus_unplug(serial.c_str()));
  }
  ASSERT_TRUE(sim::bus_plug("KEEP"));
  EXPECT_EQ(sim::bus_list().size(), 1u);
  EXPECT_TRUE(sim::bus_plug("U39")) << "the latest unplugged is still known";
}

TEST_F(SimBus, EveryListeningProcessHandlesEachEventBeforeThePlugReturns) {
  Child first({"listen"}), second({"listen"});
  // A listener says "ready" after its bus_listen call has returned. Plugging before this line was
  // read could miss a child that is still starting.
  ASSERT_EQ(first.line(), "ready");
  ASSERT_EQ(second.line(), "ready");

  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  // Asked right after the plug returned: both have handled it already.
  for (Child* c : {&first, &second}) {
    c->say("count");
    EXPECT_EQ(c->line(), "1");
  }
  ASSERT_TRUE(sim::bus_plug_other("DEV1", 0x046D, 0xC52B));
  // Bit 4 of the mask, printed by describe() as 16.
  sim::bus_volume(true, 0x10);
  sim::bus_port(false, "COM7");
  sim::bus_nodes_changed();
  ASSERT_TRUE(sim::bus_unplug("ZB000001"));
  const std::string expected = "arrival interface " + adapter_path("ZB000001") + "\n" +
                               "arrival interface " +
                               sim::bus_interface_path(0x046D, 0xC52B, "DEV1") + "\n" +
                               "arrival volume 16\n"
                               "removal port COM7\n"
                               "nodes-changed interface \n"
                               "removal interface " +
                               adapter_path("ZB000001") + "\n";
  for (Child* c : {&first, &second}) {
    c->say("count");
    // Two plugs, one volume, one port, one nodes-changed and one unplug make six.
    EXPECT_EQ(c->line(), "6");
    // Has to be the last request: the child prints its events and exits, and that end of output is
    // what stops rest().
    c->say("events");
    EXPECT_EQ(c->rest(), expected);
  }
}

TEST_F(SimBus, AListenerThatDiedDoesNotHoldUpTheBus) {
  Child listener({"listen"});
  ASSERT_EQ(listener.line(), "ready");
  listener.kill_now();
  EXPECT_TRUE(sim::bus_plug("ZB000001"));  // returns: the dead listener is not waited for
  Recorder mine;
  ASSERT_TRUE(sim::bus_listen(Recorder::on_event, &mine));
  ASSERT_TRUE(sim::bus_unplug("ZB000001"));
  // Just the removal: the plug above happened before this process began to listen, and earlier
  // events are not replayed.
  EXPECT_EQ(mine.take(), std::vector<std::string>{"removal interface " + adapter_path("ZB000001")});
  sim::bus_unlisten();
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  EXPECT_TRUE(mine.take().empty()) << "not called after unlisten";
}

TEST_F(SimBus, AHundredListeningProcessesEachHandleEveryEvent) {
  std::vector<std::unique_ptr<Child>> listeners;
  // Children are started first and waited for afterwards, so they start up side by side. They are
  // held by unique_ptr because a Child can be neither copied nor moved.
  for (int i = 0; i < 100; ++i)
    listeners.push_back(std::make_unique<Child>(std::vector<std::string>{"listen"}));
  for (auto& l : listeners) ASSERT_EQ(l->line(), "ready");
  ASSERT_TRUE(sim::bus_plug("MANY0001"));
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    listeners[i]->say("count");
    EXPECT_EQ(listeners[i]->line(), "1") << "listener " << i;
  }
}

TEST_F(SimBus, AStoppedListenerHoldsUpPlugAndUnplugOnlyAWhileAndGetsTheEventsLater) {
  Child listener({"listen"});
  ASSERT_EQ(listener.line(), "ready");
  ASSERT_TRUE(listener.stop());
  // The semicolon ends the number, so process 123 is not found inside a message about process
  // 1234.
  const std::string named = "process " + std::to_string(listener.pid()) + ";";
  for (const char* command : {"plug ST000001", "unplug ST000001"}) {
    SCOPED_TRACE(command);
    int status = 0;
    const std::string out = run_command(command, &status);
    // Plugging still succeeds with a listener that does not answer; the command merely names the
    // process it gave up waiting for.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
    EXPECT_NE(out.find(named), std::string::npos) << out;
  }
  ASSERT_EQ(kill(listener.pid(), SIGCONT), 0);
  // The "2" matters. Once continued, the child's main thread may read this request before its bus
  // thread has handled the two held-back events, and a plain "events" could then print too few.
  listener.say("events 2");
  EXPECT_EQ(listener.rest(), "arrival interface " + adapter_path("ST000001") +
                                 "\nremoval interface " + adapter_path("ST000001") + "\n");
}

TEST_F(SimBus, ProcessesPluggingAtOnceGiveEveryListenerTheSameOrder) {
  Child first({"listen"}), second({"listen"});
  ASSERT_EQ(first.line(), "ready");
  ASSERT_EQ(second.line(), "ready");
  {
    std::vector<std::unique_ptr<Child>> churners;
    for (const char* serial : {"C1", "C2", "C3", "C4"})
      churners.push_back(std::make_unique<Child>(std::vector<std::string>{"churn", serial, "25"}));
    // A raw wait status of 0 means a normal exit with code 0, so a churner that failed or was
    // killed by a signal shows here. Since plug and unplug return after the listeners have handled
    // the event, all 4 * 25 * 2 = 200 events are recorded once the last churner has ended.
    for (auto& c : churners) EXPECT_EQ(c->finish(), 0);
  }
  first.say("events");
  second.say("events");
  const std::string seen = first.rest();
  // Compares the whole interleaving across the four serials. The loop below then checks each
  // serial's own sequence.
  EXPECT_EQ(seen, second.rest());
  // Each adapter alternates arrival and removal, 25 times each.
  for (const char* serial : {"c1", "c2", "c3", "c4"}) {
    std::string mine;
    size_t at = 0;
    for (size_t end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string l = seen.substr(at, end - at);
      // Keeps the first letter of each line about this serial, 'a' for arrival or 'r' for removal.
      // The '#' on both sides matches the serial as a full path segment, in the lower case that
      // paths use.
      if (l.find(std::string("#") + serial + "#") != std::string::npos) mine += l[0];
    }
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += "ar";
    EXPECT_EQ(mine, expected) << serial;
  }
}

// SIGKILL runs no destructors, so the holder's BusGuard never gets to release the lock. The plug
// has to take it over from a dead owner.
TEST_F(SimBus, AProcessKilledHoldingTheBusLockDoesNotStopIt) {
  Child holder({"hold-bus"});
  ASSERT_EQ(holder.line(), "holding");
  holder.kill_now();
  EXPECT_TRUE(sim::bus_plug("ZB000001"));
  EXPECT_EQ(instances(), std::vector<std::string>{"ZB000001"});
}

TEST_F(SimBus, AnOpenCountsWhileItsProcessLives) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  const std::string path = adapter_path("ZB000001");
  Child holder({"open", path});
  ASSERT_EQ(holder.line(), "opened");
  EXPECT_EQ(sim::bus_list()[0].opens, 1u);
  // The open is credited to the process that made it, which is how the bus can tell later that the
  // opener has died.
  EXPECT_EQ(sim::bus_list()[0].open_pid, static_cast<uint32_t>(holder.pid()));

  sim::BusOpen open;
  const uint32_t rw = sim::kAccessRead | sim::kAccessWrite;
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, 0, &open), sim::kErrorSharingViolation);
  holder.kill_now();
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, 0, &open), 0u) << "the dead opener's open is gone";

  // Within one process the same rule; sharing opens go together when each allows the other.
  sim::BusOpen again;
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, 0, &again), sim::kErrorSharingViolation);
  sim::bus_close(open);
  const uint32_t share = sim::kShareRead | sim::kShareWrite;
  ASSERT_EQ(sim::bus_open(path.c_str(), rw, share, &open), 0u);
  EXPECT_EQ(sim::bus_open(path.c_str(), sim::kAccessRead, share, &again), 0u);
  // Refused because the open already held has write access, and this one shares reading only.
  // Sharing must fit in both directions.
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, sim::kShareRead, &again), sim::kErrorSharingViolation);
  EXPECT_EQ(
      sim::bus_open("\\\\.\\USB#VID_0483&PID_8001#ZB000001#{A5DCBF10-6530-11D2-901F-00C04FB951ED}",
                    0, share, &again),
      0u)
      << "paths compare without case, \\\\.\\ as \\\\?\\";
  // No such device is plugged, so the error is "not found" even though the other adapter is open.
  EXPECT_EQ(sim::bus_open("\\\\?\\usb#vid_0483&pid_8001#zb000002#x", rw, 0, &again),
            sim::kErrorFileNotFound);
}

TEST_F(SimBus, RefusedOpensAndStaleOpens) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  const std::string path = adapter_path("ZB000001");
  const uint32_t rw = sim::kAccessRead | sim::kAccessWrite;
  // The next two opens fail with error 5 and the third goes through, as the three calls below
  // show.
  ASSERT_TRUE(sim::bus_refuse_next_open("ZB000001", 5, 2));
  sim::BusOpen open;
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, 0, &open), 5u);
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, 0, &open), 5u);
  ASSERT_EQ(sim::bus_open(path.c_str(), rw, 0, &open), 0u);
  EXPECT_TRUE(sim::bus_open_is_current(open));

  // Unplugged and back: the old open is stale and does not block the new one.
  ASSERT_TRUE(sim::bus_unplug("ZB000001"));
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  EXPECT_FALSE(sim::bus_open_is_current(open));
  sim::BusOpen fresh;
  ASSERT_EQ(sim::bus_open(path.c_str(), rw, 0, &fresh), 0u);
  sim::bus_close(open);  // closing the stale one leaves the new one alone
  sim::BusOpen third;
  EXPECT_EQ(sim::bus_open(path.c_str(), rw, 0, &third), sim::kErrorSharingViolation);
  {
    // The state pointer is looked up under the guard, because other processes can change the bus.
    // The block ends the guard before bus_reset is called.
    sim::BusGuard guard;
    EXPECT_EQ(sim::bus_open_adapter(open), nullptr);
    EXPECT_NE(sim::bus_open_adapter(fresh), nullptr);
  }
  sim::bus_reset();
  // A reset makes even a current open stale, and it forgets the records of unplugged devices too.
  EXPECT_FALSE(sim::bus_open_is_current(fresh));
  EXPECT_TRUE(sim::bus_list(true).empty());
}

TEST_F(SimBus, FirmwareUpdateLeavesAndComesBackAsRemovalsAndArrivals) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  Recorder events;
  ASSERT_TRUE(sim::bus_listen(Recorder::on_event, &events));
  sim::BusOpen open;
  ASSERT_EQ(sim::bus_open(adapter_path("ZB000001").c_str(), 0, 0, &open), 0u);
  uint8_t packet[64] = {0x8F, 0x23};
  {
    sim::BusGuard guard;
    sim::AdapterState* s = sim::bus_open_adapter(open);
    ASSERT_NE(s, nullptr);
    // The write reports that the adapter left the bus, but the caller has to pass this on with
    // bus_adapter_left, still under the same guard.
    ASSERT_TRUE(sim::adapter_write_now(*s, packet, 64, 0, sim::bus_now_ns()).left_bus);
    sim::bus_adapter_left(open);
  }
  // Called once the guard is released, and before the recorder is read: this delivers the events
  // the departure caused.
  sim::bus_flush_events();
  // Same serial under another product ID, hence another path. Listeners therefore see one device
  // go and a different one come.
  const std::string dfu = sim::bus_interface_path(0x0483, 0xDF11, "ZB000001");
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{"removal interface " + adapter_path("ZB000001"),
                                      "arrival interface " + dfu}));
  EXPECT_TRUE(sim::bus_in_dfu("ZB000001"));
  EXPECT_EQ(sim::bus_list()[0].path, dfu);
  EXPECT_FALSE(sim::bus_open_is_current(open));

  ASSERT_TRUE(sim::bus_return_from_dfu("ZB000001"));
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{"removal interface " + dfu,
                                      "arrival interface " + adapter_path("ZB000001")}));
  EXPECT_FALSE(sim::bus_in_dfu("ZB000001"));
  // The adapter is back already, so there is nothing left to return.
  EXPECT_FALSE(sim::bus_return_from_dfu("ZB000001"));
}

TEST_F(SimBus, SharedMemoryIsTheUsersOnlyAndForeignOrWideSegmentsAreRefused) {
  // A namespace of its own, with the process ID in it, so that changing the mode and owner cannot
  // disturb the bus the other tests use.
  const std::string ns = "perm-" + std::to_string(getpid());
  int status = 0;
  EXPECT_EQ(run_command("plug P1", &status, ns), "");
  ASSERT_EQ(status, 0);
  // The name holds the user and the namespace; find it the way the bus names it.
  const std::string mine = sim::host_namespace();
  // segment_path works from the current namespace, so the variable is switched for this one call
  // and put back at once. Left switched, later commands run without an explicit namespace would
  // reach the wrong bus.
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  const std::string name = sim::segment_path("bus");
  setenv("ZORBELT_HOST_NAMESPACE", mine.c_str(), 1);
  struct stat info {};
  ASSERT_EQ(stat(name.c_str(), &info), 0) << name;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());

  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  std::string out = run_command("list", &status, ns);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  // With the mode restored P1 is still listed: the refusal left the segment's contents alone.
  EXPECT_NE(run_command("list", &status, ns).find("P1"), std::string::npos);

  if (geteuid() == 0) {  // only root can give a file away
    ASSERT_EQ(chown(name.c_str(), 12345, 12345), 0);
    out = run_command("list", &status, ns);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("owned by uid 12345"), std::string::npos) << out;
  }
  // When run as root the segment still belongs to uid 12345 here, so removal has to work even on
  // one that "list" refuses.
  run_command("remove-namespace", &status, ns);
  EXPECT_NE(stat(name.c_str(), &info), 0);
}

TEST_F(SimBus, CommandPlugsListsAndUnplugsForListeningProcesses) {
  Recorder events;
  ASSERT_TRUE(sim::bus_listen(Recorder::on_event, &events));
  int status = 0;
  // Counts up from the given serial and keeps its width: ZB000009, ZB000010, ZB000011.
  run_command("plug ZB000009 --count 3", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{"arrival interface " + adapter_path("ZB000009"),
                                      "arrival interface " + adapter_path("ZB000010"),
                                      "arrival interface " + adapter_path("ZB000011")}));
  // Here 1234 is the instance name; the vendor and product IDs after it are read as hex.
  run_command("plug-other 1234 046d c52b", &status);
  ASSERT_EQ(status, 0);
  run_command("unplug ZB000010", &status);
  ASSERT_EQ(status, 0);
  const std::string list = run_command("list", &status);
  EXPECT_EQ(list, "ZB000009 0483:8001 adapter " + adapter_path("ZB000009") + "\n" +
                      "ZB000011 0483:8001 adapter " + adapter_path("ZB000011") + "\n" +
                      "1234 046d:c52b other " + sim::bus_interface_path(0x046D, 0xC52B, "1234") +
                      "\n");
  run_command("unplug NOPE", &status);
  EXPECT_NE(status, 0);
  run_command("volume arrive 0x8", &status);
  // The plug-other and unplug events are still in the recorder, so just the last one is checked.
  // Mask 0x8 prints as 8.
  EXPECT_EQ(events.take().back(), "arrival volume 8");
  EXPECT_NE(run_command("bogus", &status).find("usage"), std::string::npos);
  EXPECT_NE(status, 0);
}

// The command says why it refuses, and its reset sends the removals a listener needs.
TEST_F(SimBus, CommandRefusesWithAReasonAndResetSendsRemovals) {
  struct Row {
    const char* arguments;
    int status;
    const char* expected;  // in its output (stdout and stderr)
  };
  // Status 2 goes with arguments the command cannot accept, 1 with a plug the bus itself refuses.
  const Row rows[] = {
      {"plug X --count -1", 2, "zorbelt-sim: --count takes 1 to 16, not -1\n"},
      {"plug X --count 17", 2, "zorbelt-sim: --count takes 1 to 16, not 17\n"},
      {"plug X --usb half-speed", 2,
       "zorbelt-sim: --usb takes instant or full-speed, not half-speed\n"},
      {"plug X --usb", 2, "zorbelt-sim: --usb takes instant or full-speed, not nothing\n"},
      {"plug ZB0000011", 1,
       "zorbelt-sim: cannot plug ZB0000011: a serial number has at most 8 "
       "characters\n"},
      {"plug-other X1 0483 8001", 1, "zorbelt-sim: cannot plug X1: those IDs are an adapter's"},
      {"--help", 0, "usage: zorbelt-sim plug SERIAL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    int status = 0;
    const std::string out = run_command(row.arguments, &status);
    EXPECT_EQ(WEXITSTATUS(status), row.status) << out;
    // Position 0 means the output starts with the expected text. Rows without a final newline
    // check just that beginning.
    EXPECT_EQ(out.find(row.expected), 0u) << out;
  }
  EXPECT_TRUE(sim::bus_list().empty()) << "nothing plugged by a refused command";
  int status = 0;
  EXPECT_EQ(run_command("--help 2>/dev/null", &status).find("usage:"), 0u) << "on stdout";

  Recorder events;
  ASSERT_TRUE(sim::bus_listen(Recorder::on_event, &events));
  run_command("plug ZB000001", &status);
  ASSERT_EQ(status, 0);
  run_command("reset", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{"arrival interface " + adapter_path("ZB000001"),
                                      "removal interface " + adapter_path("ZB000001")}));
  EXPECT_TRUE(sim::bus_list(true).empty());
}

// Child scenarios.
int child_listen() {
  // Static, so the lambda can use both without capturing anything.
  static Recorder recorder;
  static std::atomic<int> count{0};
  sim::bus_listen(
      [](const sim::DeviceEvent& e, void*) {
        Recorder::on_event(e, &recorder);
        // Counted after it is recorded: whoever reads a count of N finds at least N events in the
        // recorder. The other order could let "events N" print one too few.
        count.fetch_add(1);
      },
      nullptr);
  zorbelt::testing::tell_parent("ready");
  for (std::string l = zorbelt::testing::wait_for_parent(); !l.empty();
       l = zorbelt::testing::wait_for_parent()) {
    if (l == "count\n") zorbelt::testing::tell_parent(std::to_string(count.load()));
    // "events" or "events N": the events received, once N have been handled (10 s at most: a
    // listener that was stopped handles them when it runs again, on its own bus thread).
    if (l.rfind("events", 0) == 0) {
      // atoi skips the space in " 2\n" and gives 2. For a plain "events\n" it finds no digits and
      // gives 0, so there is no wait.
      const int wanted = std::atoi(l.c_str() + 6);
      for (int waited_ms = 0; count.load() < wanted && waited_ms < 10000; waited_ms += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const std::string& e : recorder.take()) zorbelt::testing::tell_parent(e);
      return 0;
    }
  }
  return 0;
}

// Stops at the first plug or unplug that fails; the exit code 1 reaches the parent through
// finish().
int child_churn(const char* serial, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (!sim::bus_plug(serial) || !sim::bus_unplug(serial)) return 1;
  }
  return 0;
}

int child_hold_bus() {
  // Held for as long as the child waits below. "holding" is sent once the lock is taken, so the
  // parent's kill is sure to hit the owner.
  sim::BusGuard guard;
  zorbelt::testing::tell_parent("holding");
  zorbelt::testing::wait_for_parent();
  return 0;
}

// Opens without sharing and never closes, so the open stays on the bus until this process ends.
int child_open(const char* path) {
  sim::BusOpen open;
  if (sim::bus_open(path, sim::kAccessRead | sim::kAccessWrite, 0, &open) != 0) return 1;
  zorbelt::testing::tell_parent("opened");
  zorbelt::testing::wait_for_parent();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // For a child started with {"churn", "C1", "25"}, test_main strips "--child" and passes scenario
  // "churn" and args {"C1", "25"}. A known scenario with the wrong number of arguments falls
  // through to 99 as well.
  return zorbelt::testing::test_main(
      argc, argv, "sim_bus", [](const std::string& scenario, const std::vector<std::string>& args) {
        if (scenario == "listen") return child_listen();
        if (scenario == "open" && args.size() == 1) return child_open(args[0].c_str());
        if (scenario == "churn" && args.size() == 2)
          return child_churn(args[0].c_str(), std::atoi(args[1].c_str()));
        if (scenario == "hold-bus") return child_hold_bus();
        return 99;
      });
}
