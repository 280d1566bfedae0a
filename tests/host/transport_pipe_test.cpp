// UIS_Tx and UIS_Rx over the host stand-in and the simulated adapter: every way a request can
// end, with the result and the trace lines of each, and what the caller's memory holds after.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "adapter_support.h"
#include "platform/win32.h"
#include "transport/bulk_pipe.h"
#include "transport/command_packet.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt {
namespace {

using sim::Fault;
using sim::FaultMatch;
using sim::Timing;
using test::TraceCapture;

// Plugs a simulated adapter for each test, opens it, and drives UIS_Tx and UIS_Rx through endings
// chosen by injected faults. A table case runs in a fixed order: Clean, a queued reply if it
// reads, the fault, a trace mark, then the call. Afterwards it compares the result, the trace
// lines since the mark and the bus's record of the request. The remaining tests cover empty and
// short reads, a late completion, an unplug and a handle that is not open.
class Pipe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseOwnNamespace("transport-pipe"); }

  void SetUp() override {
    // Only four letters of the test name survive the cut: WriteEndsAsTheResultTableSays gives
    // "PIPEWrit". The two tests that begin with "Read" both get "PIPERead", so they rely on
    // TearDown unplugging the adapter between them.
    serial_ = std::string("PIPE") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    serial_.resize(std::min<std::size_t>(serial_.size(), 8));  // all a serial field holds
    ASSERT_TRUE(sim::bus_plug(serial_.c_str()));
    device_ = Open();
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  // Runs even when an assertion in SetUp failed, and after the unplug test, where the adapter has
  // already been removed.
  void TearDown() override {
    CloseHandle(device_);
    sim::bus_unplug(serial_.c_str());
  }

  HANDLE Open() {
    const std::string path = sim::bus_interface_path(0x0483, 0x8001, serial_.c_str());
    // The overlapped flag is what lets a request pend, and so lets the time-out and cancel cases
    // happen. Share mode 0 asks for exclusive use of the adapter.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }

  // A fresh pipe and no faults: the adapter's reset empties replies and data phases.
  void Clean() {
    // Faults go first, so one left over from the previous case cannot act on the reset or on the
    // next request.
    sim::bus_clear_faults(serial_.c_str());
    OVERLAPPED overlapped{};
    DWORD returned = 0;
    // The reset must finish at once: a pending request would return FALSE and fail here. A failed
    // assertion leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(DeviceIoControl(device_, 0x220004, nullptr, 0, nullptr, 0, &returned, &overlapped));
    // Forgotten last, so that Requests() afterwards holds only what the case itself issues.
    test::ForgetRequests(serial_.c_str());
  }

  // Puts one 64-byte reply on the pipe (the GPIO input byte), without tracing.
  void QueueReply() {
    // Calls WriteFile directly because UIS_Tx would add its own trace lines. Call it after Clean,
    // whose reset would empty the reply again. The write is then forgotten, since the read tests
    // expect exactly one record.
    CommandPacket request;
    BuildBareRequest(request, CMD_CLASS_GPIO, kOpGpioRead);
    OVERLAPPED overlapped{};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(device_, request.bytes, 64, &written, &overlapped));
    test::ForgetRequests(serial_.c_str());
  }

  std::vector<sim::RequestRecord> Requests() { return sim::bus_requests(serial_.c_str()); }

  std::string serial_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

struct Ending {
  const char* how;
  // When false, the fault member is just a default value and must not be pushed.
  bool with_fault;
  Fault fault;
  DWORD timeout_ms;
  std::uint8_t result;
  std::vector<std::string> middle;  // lines between the entry and exit lines
};

// The last member is the number of bytes the request completes with: 0 here, and 10 in the partial
// write row, which traces wTxSize=10. The request succeeds as far as the driver is concerned, so
// no failure line follows the wait line.
constexpr Fault kPendEmpty(FaultMatch m) {
  return Fault{m, Timing::After, sim::kFaultLimitCount, 0, 30, 0, 0};
}

// A "dwTimeOut" line appears only when the request pends, even with a time-out of 0, and INFINITE
// prints as -1. Unlike a read, a write must move the whole block: 63 of 64 bytes is a failure.
// Zero bytes trace a "short" line when the write completes at once, but only the wait line when it
// pended.
TEST_F(Pipe, WriteEndsAsTheResultTableSays) {
  const Ending endings[] = {
      {"completes at once", false, {}, 100, 1, {}},
      {"completes at once with 0 bytes",
       true,
       sim::fault_short(FaultMatch::Write, 0),
       100,
       0,
       {"WriteFile short: wTxSize=0 of 64"}},
      {"completes at once with part of the block",
       true,
       sim::fault_short(FaultMatch::Write, 63),
       100,
       0,
       {"WriteFile short: wTxSize=63 of 64"}},
      {"fails at once",
       true,
       sim::fault_fail_now(FaultMatch::Write, 31),
       100,
       0,
       {"WriteFile fail err=31"}},
      {"pends past its time-out",
       true,
       sim::fault_never(FaultMatch::Write),
       20,
       0,
       {"dwTimeOut=20", "WriteFile TimeOut"}},
      {"time-out 0 and a pending request",
       true,
       sim::fault_pend(FaultMatch::Write, 50),
       0,
       0,
       {"dwTimeOut=0", "WriteFile TimeOut"}},
      {"pends, then succeeds",
       true,
       sim::fault_pend(FaultMatch::Write, 30),
       INFINITE,
       1,
       {"dwTimeOut=-1", "WAIT_OBJECT_0 wTxSize=64"}},
      {"pends, then fails",
       true,
       sim::fault_pend_then_fail(FaultMatch::Write, 30, 31),
       1000,
       0,
       {"dwTimeOut=1000", "WAIT_OBJECT_0 wTxSize=0", "WriteFile fail err=31"}},
      {"pends, then moves nothing",
       true,
       kPendEmpty(FaultMatch::Write),
       1000,
       0,
       {"dwTimeOut=1000", "WAIT_OBJECT_0 wTxSize=0"}},
      {"pends, then moves part of the block",
       true,
       Fault{FaultMatch::Write, Timing::After, sim::kFaultLimitCount, 0, 30, 0, 10},
       1000,
       0,
       {"dwTimeOut=1000", "WAIT_OBJECT_0 wTxSize=10", "WriteFile short: wTxSize=10 of 64"}},
  };
  TraceCapture trace;
  CommandPacket packet;
  BuildBareRequest(packet, CMD_CLASS_GPIO, kOpGpioWrite);
  for (const Ending& e : endings) {
    Clean();
    if (e.with_fault) {
      ASSERT_TRUE(sim::bus_push_fault(serial_.c_str(), e.fault));
    }
    trace.Mark();
    // Starts as Written so that a failing call which never sets it is caught.
    WriteEnd end = WriteEnd::Written;
    EXPECT_EQ(UIS_Tx(device_, packet.bytes, 64, e.timeout_ms, &end), e.result) << e.how;
    EXPECT_EQ(trace.Lines(), test::Join({{"UIS_Tx++"}, e.middle, {"UIS_Tx--"}})) << e.how;
    // Only a write refused at once is sure not to have reached the driver.
    const bool refused = !e.middle.empty() && e.middle[0].rfind("WriteFile fail", 0) == 0;
    // Only the first middle line decides. "WriteFile fail err=31" in first place means Refused,
    // but the same line after "dwTimeOut=1000" means the write had been accepted and failed later,
    // so that case is Unsettled.
    EXPECT_EQ(end, e.result  ? WriteEnd::Written
                   : refused ? WriteEnd::Refused
                             : WriteEnd::Unsettled)
        << e.how;
    const auto records = Requests();
    ASSERT_EQ(records.size(), 1u) << e.how;
    // The driver gets the caller's own buffer, not a copy, which is why the request must be over
    // before the call returns.
    EXPECT_EQ(records[0].buf_addr, reinterpret_cast<std::uintptr_t>(packet.bytes)) << e.how;
    EXPECT_TRUE(records[0].completed) << e.how << ": the request outlived the call";
    // The recorded time-out is compared only for requests that pended, as only those reach the
    // wait.
    if (!e.middle.empty() && e.middle[0].rfind("dwTimeOut", 0) == 0) {
      EXPECT_TRUE(records[0].timeout_known) << e.how;
      EXPECT_EQ(records[0].timeout_ms, e.timeout_ms) << e.how;
    }
  }
}

TEST_F(Pipe, ReadEndsAsTheResultTableSays) {
  const Ending endings[] = {
      {"completes at once", false, {}, 100, 1, {}},
      {"fails at once",
       true,
       sim::fault_fail_now(FaultMatch::Read, 31),
       100,
       0,
       {"ReadFile fail err = 31"}},
      {"pends past its time-out",
       true,
       sim::fault_never(FaultMatch::Read),
       20,
       0,
       {"dwTimeOut=20", "ReadFile TimeOut"}},
      {"pends, then succeeds",
       true,
       sim::fault_pend(FaultMatch::Read, 30),
       1000,
       1,
       {"dwTimeOut=1000", "WAIT_OBJECT_0 dwRealSize=64"}},
      {"pends, then fails",
       true,
       sim::fault_pend_then_fail(FaultMatch::Read, 30, 31),
       1000,
       0,
       {"dwTimeOut=1000", "WAIT_OBJECT_0 dwRealSize=0", "ReadFile fail err = 31"}},
      {"pends, then moves nothing",
       true,
       kPendEmpty(FaultMatch::Read),
       1000,
       0,
       {"dwTimeOut=1000", "WAIT_OBJECT_0 dwRealSize=0"}},
  };
  TraceCapture trace;
  for (const Ending& e : endings) {
    Clean();
    // Has to follow Clean, which would discard the reply, and precede the fault, so that the fault
    // is left for the read under test.
    QueueReply();
    if (e.with_fault) {
      ASSERT_TRUE(sim::bus_push_fault(serial_.c_str(), e.fault));
    }
    // 80 bytes for a 64-byte read: the last 16 are a guard that must keep 0xEE. The fill also
    // proves that a failed read zeroes the requested 64 bytes, instead of leaving them as they
    // were.
    std::uint8_t buffer[80];
    std::memset(buffer, 0xEE, sizeof buffer);
    trace.Mark();
    EXPECT_EQ(UIS_Rx(device_, buffer, 64, e.timeout_ms), e.result) << e.how;
    EXPECT_EQ(trace.Lines(), test::Join({{"UIS_Rx++"}, e.middle, {"UIS_Rx--"}})) << e.how;
    if (e.result == 1) {
      EXPECT_EQ(buffer[0], CMD_CLASS_GPIO) << e.how;
    } else {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(buffer[i], 0) << e.how << ", byte " << i;
    }
    for (int i = 64; i < 80; ++i) ASSERT_EQ(buffer[i], 0xEE) << e.how << ": past the length";
    const auto records = Requests();
    ASSERT_EQ(records.size(), 1u) << e.how;
    EXPECT_EQ(records[0].buf_addr, reinterpret_cast<std::uintptr_t>(buffer)) << e.how;
    EXPECT_TRUE(records[0].completed) << e.how;
  }
}

// Reaches zero bytes in two ways: a fault that cuts a 64-byte read to nothing, and a request for
// length 0, which needs no fault. The message has no newline, so the exit line joins it. A read
// that pends and then moves nothing does not print this message.
TEST_F(Pipe, ReadOfNothingFailsAndItsLineRunsIntoTheExitLine) {
  TraceCapture trace;
  for (DWORD length : {64u, 0u}) {
    Clean();
    QueueReply();
    if (length != 0) {
      ASSERT_TRUE(sim::bus_push_fault(serial_.c_str(), sim::fault_short(FaultMatch::Read, 0)));
    }
    std::uint8_t buffer[64];
    trace.Mark();
    EXPECT_EQ(UIS_Rx(device_, buffer, length, 100), 0) << length;
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"UIS_Rx++", "dwRealSize equal to 0UIS_Rx--"}))
        << length;
  }
}

// A read accepts fewer bytes than asked, where a write does not: 3 of 64 still returns 1. Bytes 3
// to 63 must be 0 instead of the 0xEE fill, so a caller never sees stale data behind a short
// reply.
TEST_F(Pipe, ShortReadSucceedsAndTheRestReadsZero) {
  TraceCapture trace;
  Clean();
  QueueReply();
  ASSERT_TRUE(sim::bus_push_fault(serial_.c_str(), sim::fault_short(FaultMatch::Read, 3)));
  std::uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(UIS_Rx(device_, buffer, 64, 100), 1);
  EXPECT_EQ(buffer[0], CMD_CLASS_GPIO);
  for (int i = 3; i < 64; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

// The system finishes a cancelled read late, writing into the caller's buffer: that must be over
// by the time UIS_Rx returns, never after.
TEST_F(Pipe, TimedOutReadThatCompletesAfterCancelIsOverBeforeTheCallReturns) {
  TraceCapture trace;
  Clean();
  QueueReply();
  // The read times out after 10 ms and is cancelled, but completes only 80 ms after that. UIS_Rx
  // therefore has to wait out the cancelled request before it returns.
  ASSERT_TRUE(
      sim::bus_push_fault(serial_.c_str(), sim::fault_late_after_cancel(FaultMatch::Read, 80)));
  std::uint8_t buffer[64];
  trace.Mark();
  EXPECT_EQ(UIS_Rx(device_, buffer, 64, 10), 0);
  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].cancelled);
  EXPECT_TRUE(records[0].completed) << "still under way when the call returned";
  std::uint8_t at_return[64];
  std::memcpy(at_return, buffer, sizeof buffer);
  // 200 ms is well past the 80 ms delay, so a completion still under way would have changed the
  // buffer by the time it is compared with the copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(std::memcmp(at_return, buffer, sizeof buffer), 0) << "written after the call returned";
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"UIS_Rx++", "dwTimeOut=10", "ReadFile TimeOut", "UIS_Rx--"}));
  // The handle goes on as usual: the next request is issued and completes.
  CommandPacket packet;
  BuildBareRequest(packet, CMD_CLASS_GPIO, kOpGpioWrite);
  EXPECT_EQ(UIS_Tx(device_, packet.bytes, 64, 100), 1);
}

TEST_F(Pipe, UnplugEndsAPendingReadAsAFailure) {
  TraceCapture trace;
  Clean();
  ASSERT_TRUE(sim::bus_push_fault(serial_.c_str(), sim::fault_never(FaultMatch::Read)));
  // The delay gives the read time to start pending. With no time-out on the read, the unplug is
  // the only thing that can end it.
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sim::bus_unplug(serial_.c_str());
  });
  std::uint8_t buffer[64];
  trace.Mark();
  EXPECT_EQ(UIS_Rx(device_, buffer, 64, INFINITE), 0);
  // Joined before any assertion that could leave the test, because destroying a thread that is
  // still joinable ends the process.
  unplug.join();
  // The driver's reason follows the line of the wait, so a reader of the log learns it.
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"UIS_Rx++", "dwTimeOut=-1", "WAIT_OBJECT_0 dwRealSize=0",
                                      "ReadFile fail err = 1167", "UIS_Rx--"}));
  // The handle is stale now: the next request fails at once.
  trace.Mark();
  // The buffer's content does not matter here. The missing "dwTimeOut" line shows that the write
  // was refused without waiting.
  EXPECT_EQ(UIS_Tx(device_, buffer, 64, 100), 0);
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"UIS_Tx++", "WriteFile fail err=1167", "UIS_Tx--"}));
}

// Error 6 is the system's code for an invalid handle. The trace is not marked between the calls,
// so one comparison covers both, including their different spacing around "err=".
TEST_F(Pipe, HandleThatIsNotOpenFailsAtOnceWithError6) {
  TraceCapture trace;
  std::uint8_t buffer[64] = {};
  EXPECT_EQ(UIS_Tx(INVALID_HANDLE_VALUE, buffer, 64, 100), 0);
  EXPECT_EQ(UIS_Rx(INVALID_HANDLE_VALUE, buffer, 64, 100), 0);
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"UIS_Tx++", "WriteFile fail err=6", "UIS_Tx--", "UIS_Rx++",
                                      "ReadFile fail err = 6", "UIS_Rx--"}));
}

}  // namespace
}  // namespace zorbelt
