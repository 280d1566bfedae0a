// The C++ wrapper over the real host library and the simulated bus, in one process whose
// namespace ctest sets: closing by RAII, exceptions naming the export, one lock per Adapter, and
// hot-plug callbacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/prefix_serials.h"
#include "zorbelt.hpp"
#include "zorbelt/sim/bus.h"

namespace zorbelt {
namespace {

// ctest plugs WARM0001 before this process starts. Once the library's table shows it, the
// monitor thread has registered for device events and enumerated: the tests' own plugs reach it.
// Their adapters therefore take slots from 1 on.
constexpr char kWarmUp[] = "WARM0001";

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int tries = 0; tries < 5000 && adapters().empty(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(adapters().size(), 1u) << "the library never found " << kWarmUp;
  }
  void TearDown() override {
    for (const sim::BusDevice& d : sim::bus_list())
      if (d.instance != "WARM0001") sim::bus_unplug(d.instance.c_str());
  }
};

SlotState state_of(DeviceIndex index) {
  for (const AdapterInfo& a : adapters())
    if (a.index == index) return a.state;
  return SlotState::NotPresent;
}

// A serial opens the adapter it names and no other: not a part of it, not a part of the path.
TEST_F(Wrapper, SerialSelectsExactlyOneAdapter) {
  ASSERT_TRUE(sim::bus_plug("WR000001"));
  for (const char* text : {"WR00000", "WR0000", "11D2", "USB", "wr000001"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Adapter{std::string(text)}, Error);
  }
  EXPECT_THROW(Adapter{std::string()}, std::invalid_argument);
  EXPECT_EQ(state_of(0), SlotState::Closed);
  EXPECT_EQ(state_of(1), SlotState::Closed);
  Adapter exact("WR000001");
  EXPECT_EQ(exact.index(), 1);
  EXPECT_EQ(exact.serial(), "WR000001");
}

TEST_F(Wrapper, AdapterClosesWhenItGoesAndMovesOwnership) {
  ASSERT_TRUE(sim::bus_plug("WR000001"));
  ASSERT_TRUE(sim::bus_plug("WR000002"));
  {
    Adapter first("WR000001");
    Adapter second("WR000002");
    EXPECT_EQ(first.serial(), "WR000001");
    EXPECT_EQ(second.index(), 2);
    EXPECT_EQ(state_of(1), SlotState::Open);
    Adapter moved = std::move(first);
    EXPECT_EQ(first.index(), INVALID_DEVICE_INDEX);
    EXPECT_EQ(moved.index(), 1);
    second = std::move(moved);  // closes WR000002, takes WR000001
    EXPECT_EQ(state_of(2), SlotState::Closed);
    EXPECT_EQ(state_of(1), SlotState::Open);
    EXPECT_EQ(second.gpio_read(), 0xFF);
  }
  EXPECT_EQ(state_of(1), SlotState::Closed);
  EXPECT_EQ(state_of(2), SlotState::Closed);
  Adapter any;  // the first present and closed: the warm-up adapter in slot 0
  EXPECT_EQ(any.index(), 0);
}

TEST_F(Wrapper, FailuresThrowErrorNamingTheExport) {
  auto export_of = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const Error& e) {
      return e.export_name();
    }
    return "no exception";
  };
  {
    Adapter warm(kWarmUp);  // now no adapter is present and closed
    EXPECT_EQ(export_of([] { Adapter a; }), "Zorbelt_OpenDevice");
    EXPECT_EQ(export_of([] { Adapter a(kWarmUp); }), "Zorbelt_OpenDeviceByNumber");
  }
  EXPECT_EQ(export_of([] { Adapter a("NOSUCH"); }), "Zorbelt_OpenDeviceByNumber");

  ASSERT_TRUE(sim::bus_plug("WR000003"));
  Adapter adapter("WR000003");
  ASSERT_TRUE(sim::bus_push_fault("WR000003", sim::fault_wrong_class(0x00)));
  EXPECT_EQ(export_of([&] { adapter.gpio_config(); }), "Zorbelt_GPIOGetConfig");
  ASSERT_TRUE(sim::bus_push_fault("WR000003", sim::fault_short(sim::FaultMatch::Read, 0)));
  EXPECT_EQ(export_of([&] { adapter.buffer_read(0, 16); }), "Zorbelt_BuffRead");

  // What the C API would cut short or cannot carry is refused before any request.
  const std::size_t before = sim::bus_requests("WR000003").size();
  const std::vector<uint8_t> long_command(57, 0x03);
  EXPECT_THROW(adapter.spi_read(long_command, 1), std::invalid_argument);
  const std::vector<uint8_t> too_long(65536);
  EXPECT_THROW(adapter.spi_transfer(too_long), std::invalid_argument);
  EXPECT_THROW(adapter.buffer_write(0, too_long), std::invalid_argument);
  EXPECT_EQ(sim::bus_requests("WR000003").size(), before);

  adapter.reset();  // the failed reads left it out of step
  adapter.enter_dfu();
  EXPECT_EQ(export_of([&] { adapter.gpio_read(); }), "Zorbelt_GPIORead");
}

// A reply that came too late is still on the pipe: the library sends nothing more until a reset,
// and the wrapper says so.
TEST_F(Wrapper, AFailedExchangeLeavesTheAdapterOutOfStepUntilReset) {
  ASSERT_TRUE(sim::bus_plug("WR000005"));
  Adapter adapter("WR000005");
  adapter.set_gpio_config(0xFF);
  adapter.gpio_write(0xA5, 0);
  ASSERT_TRUE(sim::bus_push_fault("WR000005", sim::fault_reply_after_give_up()));
  try {
    adapter.gpio_read();
    ADD_FAILURE() << "no exception";
  } catch (const OutOfStepError&) {
    ADD_FAILURE() << "the first failure is an ordinary one";
  } catch (const Error& e) {
    EXPECT_STREQ(e.export_name(), "Zorbelt_GPIORead");
    EXPECT_EQ(e.code(), 1460u);
    EXPECT_EQ(e.cause(), "timed out");
  }
  const std::size_t before = sim::bus_requests("WR000005").size();
  try {
    adapter.gpio_config();
    ADD_FAILURE() << "took the late reply";
  } catch (const OutOfStepError& e) {
    EXPECT_STREQ(e.export_name(), "Zorbelt_GPIOGetConfig");
    EXPECT_EQ(e.code(), ZORBELT_ERROR_OUT_OF_STEP);
    EXPECT_NE(std::string(e.what()).find("reset()"), std::string::npos) << e.what();
  }
  EXPECT_THROW(adapter.gpio_write(1, 2), OutOfStepError);
  EXPECT_EQ(sim::bus_requests("WR000005").size(), before) << "sent on a pipe out of step";
  EXPECT_EQ(adapter.fifo_left(), 0u) << "the driver's requests go on";
  adapter.reset();
  EXPECT_EQ(adapter.gpio_config(), 0xFFu);
  EXPECT_EQ(adapter.gpio_read(), 0xA5);
}

// An adapter that has gone fails every call, and a reset would not bring it back: the second
// failure is an ordinary one too.
TEST_F(Wrapper, AnAdapterThatWentIsNotCalledOutOfStep) {
  ASSERT_TRUE(sim::bus_plug("WR000006"));
  Adapter adapter("WR000006");
  ASSERT_TRUE(sim::bus_unplug("WR000006"));
  ASSERT_EQ(state_of(adapter.index()), SlotState::NotPresent);
  for (int call = 0; call < 2; ++call) {
    try {
      adapter.gpio_read();
      ADD_FAILURE() << "call " << call << ": no exception";
    } catch (const OutOfStepError& e) {
      ADD_FAILURE() << "call " << call << ": " << e.what();
    } catch (const Error& e) {
      EXPECT_STREQ(e.export_name(), "Zorbelt_GPIORead");
    }
  }
}

// Each failure says its own cause, from the code the library left; nothing is guessed from what
// came before.
TEST_F(Wrapper, EachFailureSaysItsOwnCause) {
  ASSERT_TRUE(sim::bus_plug("WR000007"));
  Adapter adapter("WR000007");
  auto error_of = [](auto&& call) -> std::pair<uint32_t, std::string> {
    try {
      call();
    } catch (const OutOfStepError& e) {
      return {e.code(), std::string("OutOfStepError: ") + e.what()};
    } catch (const Error& e) {
      return {e.code(), e.what()};
    }
    return {0, "no exception"};
  };
  // Writes the driver refused at once sent nothing: two alike, then one that goes through.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sim::bus_push_fault("WR000007", sim::fault_fail_now(sim::FaultMatch::Write, 31)));
    EXPECT_EQ(error_of([&] { adapter.gpio_write(1, 2); }),
              (std::pair<uint32_t, std::string>{
                  31, "Zorbelt_GPIOWrite failed: the system reported error 31"}));
  }
  adapter.gpio_write(1, 2);
  // A read of nothing, which the library always fails, is refused before it, each time alike.
  for (int i = 0; i < 2; ++i) EXPECT_THROW(adapter.spi_transfer({}), std::invalid_argument);
  EXPECT_EQ(adapter.spi_transfer(std::vector<uint8_t>{0x9F, 0, 0, 0}),
            (std::vector<uint8_t>{0xFF, 0xEF, 0x40, 0x18}));

  // Unplugged in the middle of a long read: that read, a later call and the reset each say so.
  ASSERT_TRUE(sim::bus_push_fault("WR000007", sim::fault_pend(sim::FaultMatch::Read, 5000)));
  std::thread unplug([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim::bus_unplug("WR000007");
  });
  const std::vector<uint8_t> read_data = {0x03, 0, 0, 0};
  const auto during = error_of([&] { adapter.spi_read(read_data, 1 << 20, 10000); });
  unplug.join();
  EXPECT_EQ(during, (std::pair<uint32_t, std::string>{
                        1167, "Zorbelt_SPIRead failed: the adapter was unplugged"}));
  EXPECT_EQ(error_of([&] { adapter.gpio_read(); }),
            (std::pair<uint32_t, std::string>{
                1167, "Zorbelt_GPIORead failed: the adapter was unplugged"}));
  EXPECT_EQ(error_of([&] { adapter.reset(); }),
            (std::pair<uint32_t, std::string>{
                1167, "Zorbelt_ResetDevice failed: the adapter was unplugged"}));

  // A serial no adapter has, after all those failures: its own error, naming the serial.
  try {
    Adapter none("NOSUCH");
    ADD_FAILURE() << "opened NOSUCH";
  } catch (const NoSuchAdapterError& e) {
    EXPECT_STREQ(e.what(), "no adapter with serial number NOSUCH is present");
    EXPECT_EQ(e.serial(), "NOSUCH");
  }
}

// AB12 is the start of AB123's serial: each serial opens its own adapter, whichever of the two
// comes first in the table.
TEST_F(Wrapper, ASerialThatStartsAnotherOpensOnlyItsOwnAdapter) {
  test::WithPrefixSerialsInBothOrders([&](const std::string& first, const std::string& second) {
    std::vector<std::string> listed;
    for (const AdapterInfo& a : adapters()) listed.push_back(a.serial);
    EXPECT_EQ(listed, (std::vector<std::string>{kWarmUp, first, second}));
    for (const std::string& serial : {first, second}) {
      Adapter a(serial);
      EXPECT_EQ(a.index(), serial == first ? 1 : 2);
      EXPECT_EQ(a.serial(), serial);
    }
  });
}

// Once its adapter is unplugged an Adapter says so, also once another adapter has taken its
// slot and this process has opened that one: its calls never reach the other adapter, and its
// close leaves the other one open.
TEST_F(Wrapper, AnAdapterBelongsToTheAdapterItOpened) {
  ASSERT_TRUE(sim::bus_plug("WR000007"));
  Adapter gone("WR000007");
  const DeviceIndex slot = gone.index();
  ASSERT_TRUE(sim::bus_unplug("WR000007"));
  ASSERT_TRUE(sim::bus_plug("WR000008"));
  ASSERT_EQ(state_of(slot), SlotState::Closed) << "the new adapter is in the old one's slot";
  EXPECT_THROW(gone.serial(), GoneError);
  EXPECT_THROW(gone.gpio_read(), GoneError);

  Adapter other("WR000008");
  ASSERT_EQ(other.index(), slot);
  const std::size_t before = sim::bus_requests("WR000008").size();
  EXPECT_THROW(gone.serial(), GoneError);
  EXPECT_THROW(gone.gpio_read(), GoneError);
  EXPECT_THROW(gone.set_gpio_config(0), GoneError);
  EXPECT_THROW(gone.fifo_left(), GoneError);
  EXPECT_THROW(gone.reset(), GoneError);
  EXPECT_EQ(sim::bus_requests("WR000008").size(), before) << "a call reached the other adapter";
  gone.close();
  EXPECT_EQ(state_of(slot), SlotState::Open) << "closed the other adapter";
  EXPECT_EQ(other.serial(), "WR000008");
  EXPECT_EQ(other.gpio_read(), 0xFF);
}

// The adapter wraps a buffer block that runs past 0xFFFF to address 0, and reads of nothing
// always fail: both are refused before any request.
TEST_F(Wrapper, BufferRangesAndReadsOfNothingAreRefusedBeforeAnyRequest) {
  ASSERT_TRUE(sim::bus_plug("WR000009"));
  Adapter adapter("WR000009");
  const std::vector<uint8_t> four = {'X', 'Y', 'Z', 'W'};
  adapter.buffer_write(0, std::vector<uint8_t>(4, 0x11));
  const std::size_t before = sim::bus_requests("WR000009").size();
  const uint8_t read_id[] = {0x9F};
  std::vector<uint8_t> nothing;
  EXPECT_THROW(adapter.buffer_write(0xFFFE, four), std::invalid_argument);
  EXPECT_THROW(adapter.buffer_write(0x10000, four), std::invalid_argument);
  EXPECT_THROW(adapter.buffer_read(0xFFF0, 17), std::invalid_argument);
  EXPECT_THROW(adapter.buffer_read(0x10000, 1), std::invalid_argument);
  EXPECT_THROW(adapter.buffer_read(0, 0), std::invalid_argument);
  EXPECT_THROW(adapter.spi_read(read_id, 0), std::invalid_argument);
  EXPECT_THROW(adapter.spi_read_into(read_id, nothing), std::invalid_argument);
  EXPECT_THROW(adapter.spi_transfer(nothing), std::invalid_argument);
  EXPECT_EQ(sim::bus_requests("WR000009").size(), before);
  EXPECT_EQ(adapter.buffer_read(0, 4), std::vector<uint8_t>(4, 0x11)) << "nothing wrapped";
  adapter.buffer_write(0xFFFC, four);  // the last bytes are there to use
  EXPECT_EQ(adapter.buffer_read(0xFFFC, 4), four);
}

// A read cut short throws ShortDataError with the count of the bytes that came, read from this
// process's log: a count of none too, never an earlier read's line, nothing for a write cut short
// or while the trace is off (the log's last short read is then an earlier call's).
TEST_F(Wrapper, AShortReadSaysHowManyBytesArrived) {
  ASSERT_TRUE(sim::bus_plug("WR000008"));
  Adapter adapter("WR000008");
  const std::vector<uint8_t> read_data = {0x03, 0, 0, 0};
  const std::vector<uint8_t> out(4096, 0x5A);
  struct Case {
    const char* name;
    sim::Fault fault;
    bool trace;
    std::function<void()> call;
    std::optional<std::size_t> arrived;
  };
  const Case cases[] = {
      {"buffer read", sim::fault_short(sim::FaultMatch::Read, 100), true,
       [&] { adapter.buffer_read(0, 4096); }, 100},
      {"spi read of none", sim::fault_short(sim::FaultMatch::Read, 0), true,
       [&] { adapter.spi_read(read_data, 4096); }, 0},
      {"spi transfer", sim::fault_short(sim::FaultMatch::Read, 100), true,
       [&] { adapter.spi_transfer(out); }, 100},
      {"request cut short", sim::fault_short(sim::FaultMatch::Write, 1), true,
       [&] { adapter.spi_read(read_data, 4096); }, std::nullopt},
      {"trace off", sim::fault_short(sim::FaultMatch::Read, 100), false,
       [&] { adapter.buffer_read(0, 4096); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_trace(c.trace);
    ASSERT_TRUE(sim::bus_push_fault("WR000008", c.fault));
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const ShortDataError& e) {
      EXPECT_EQ(e.code(), ZORBELT_ERROR_SHORT_DATA);
      EXPECT_EQ(e.asked(), 4096u);
      EXPECT_EQ(e.arrived(), c.arrived);
      const std::string count =
          c.arrived ? ": " + std::to_string(*c.arrived) + " of 4096 bytes arrived" : "";
      EXPECT_EQ(e.what(),
                std::string(e.export_name()) + " failed: fewer bytes moved than asked" + count);
    }
    set_trace(true);
    adapter.reset();
  }
}

// A process that finds Zorbelt.log written by another one has a log of its own beside it: the
// count comes from that one.
TEST_F(Wrapper, AShortReadInASecondProcessIsCountedFromItsOwnLog) {
  namespace fs = std::filesystem;
  const fs::path directory =
      fs::temp_directory_path() / ("wrapper-second-" + std::to_string(getpid()));
  fs::create_directories(directory);
  const std::string in_directory = "cd '" + directory.string() + "' && exec ";
  std::FILE* first = popen((in_directory + ZORBELT_LOG_WRITER + " >/dev/null").c_str(), "w");
  ASSERT_NE(first, nullptr);
  auto loaded = [&] {
    std::ifstream log(directory / "Zorbelt.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    return text.find("Dll_Process_Attach--") != std::string::npos;
  };
  for (int tries = 0; tries < 5000 && !loaded(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(loaded());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int status = std::system(
      (in_directory + self + " --gtest_filter=Wrapper.AShortReadSaysHowManyBytesArrived").c_str());
  pclose(first);
  EXPECT_EQ(status, 0);
  int own_logs = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(directory))
    own_logs += e.path().filename().string().starts_with("Zorbelt-");
  EXPECT_EQ(own_logs, 1);
  fs::remove_all(directory);
}

// Two threads share one Adapter: every request is followed by its own reply or data phase.
TEST_F(Wrapper, ThreadsSharingAnAdapterNeverInterleaveTheirExchanges) {
  ASSERT_TRUE(sim::bus_plug("WR000004"));
  Adapter adapter("WR000004");
  adapter.set_gpio_config(0);
  sim::with_adapter("WR000004", [](sim::AdapterState& s) { sim::request_log_clear(s); });
  constexpr int kRounds = 100;
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(what));
  };
  std::thread flash([&] {
    const uint8_t read_id[] = {0x9F};
    for (int i = 0; i < kRounds; ++i) try {
        if (adapter.spi_read(read_id, 3) != std::vector<uint8_t>{0xEF, 0x40, 0x18})
          note("wrong JEDEC ID");
      } catch (const std::exception& e) {
        note(e.what());
      }
  });
  std::thread gpio([&] {
    for (int i = 0; i < kRounds; ++i) try {
        if (adapter.gpio_read() != 0xFF) note("wrong GPIO inputs");
      } catch (const std::exception& e) {
        note(e.what());
      }
  });
  flash.join();
  gpio.join();
  EXPECT_TRUE(failures.empty()) << failures.front();

  const std::vector<sim::RequestRecord> log = sim::bus_requests("WR000004");
  ASSERT_EQ(log.size(), 4u * kRounds);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    SCOPED_TRACE(i);
    ASSERT_EQ(log[i].kind, sim::RequestKind::Write);
    ASSERT_EQ(log[i].note, sim::Note::Command);
    ASSERT_EQ(log[i + 1].kind, sim::RequestKind::Read);
    const uint8_t cls = log[i].bytes[0];
    ASSERT_TRUE(cls == 0x82 || cls == 0x85);
    // The read right after an SPI read request is its data phase; after a GPIO read, its reply.
    ASSERT_EQ(log[i + 1].length, cls == 0x82 ? 3u : 64u);
  }
}

TEST_F(Wrapper, HotPlugWatchCallsTheFunctionForEachEvent) {
  std::mutex mutex;
  std::vector<std::pair<int, bool>> events;
  {
    HotPlugWatch watch([&](DeviceIndex index, bool arrived) {
      std::lock_guard lock(mutex);
      events.emplace_back(index, arrived);
    });
    ASSERT_TRUE(sim::bus_plug("WR000005"));  // returns once this process handled the arrival
    ASSERT_TRUE(sim::bus_unplug("WR000005"));
  }
  ASSERT_TRUE(sim::bus_plug("WR000006"));  // after the watch: not delivered
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
}

// A watch that ends while its function is at work waits for it: what the function uses may go
// as soon as the watch has.
TEST_F(Wrapper, AnEndedWatchLeavesNoCallRunning) {
  std::atomic<bool> entered{false};
  auto finished = std::make_unique<std::atomic<bool>>(false);
  auto watch =
      std::make_unique<HotPlugWatch>([&, flag = finished.get()](DeviceIndex, bool arrived) {
        if (!arrived) return;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flag->store(true);
      });
  // bus_plug returns once this process has handled the arrival: from a thread of its own.
  std::thread plug([] { EXPECT_TRUE(sim::bus_plug("WR000007")); });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  watch.reset();
  EXPECT_TRUE(finished->load()) << "the function was still running";
  finished.reset();
  plug.join();
}

}  // namespace
}  // namespace zorbelt
