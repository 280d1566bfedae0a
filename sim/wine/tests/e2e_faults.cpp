// The unchanged Zorbelt.dll when requests do not end on their own, on a virtual adapter under
// Wine: a time-out cancels the request down in the driver and leaves the pipe out of step until
// a reset, and an unplug ends a pending read; each says so through the thread's last-error code.
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "zorbelt.hpp"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/faults.h"
#include "zorbelt/sim/protocol.h"
#include "zorbelt/sim/request_log.h"

namespace zorbelt::wine::e2e {
namespace {

using Faults = OneAdapter;

const char kMarked[] =
    "out of step with the adapter from here: nothing more is sent until Zorbelt_ResetDevice or a "
    "reopen";
const char kRefused[] =
    "out of step with the adapter: Zorbelt_ResetDevice or a reopen brings it back";

struct TimeOutCase {
  const char* what;
  sim::FaultMatch match;
  sim::RequestKind kind;
  std::function<uint8_t(const Library&)> call;
  std::vector<std::string> lines;  // in this order in the log
};

TEST_F(Faults, ATimeOutCancelsTheRequestInTheDriverAndACallAfterAResetWorks) {
  const TimeOutCase cases[] = {
      {"reply never comes",
       sim::FaultMatch::Read,
       sim::RequestKind::Read,
       [](const Library& l) {
         uint8_t value = 0x77;
         const uint8_t ok = l->GPIORead(0, &value);
         return ok != 0 || value == 0x77 ? ok : uint8_t{9};  // 9: failed, yet wrote the output
       },
       {"RAZ2ivu[0] Zorbelt_GPIORead++", "UIS_Rx++", "dwTimeOut=100", "ReadFile TimeOut",
        "UIS_Rx--", kMarked, "UIS_Rx fail", "RAZ2ivu[0] Zorbelt_GPIORead++", kRefused,
        "RAZ2ivu[0] Zorbelt_GPIORead--"}},
      {"request never leaves",
       sim::FaultMatch::Write,
       sim::RequestKind::Write,
       [](const Library& l) {
         SPIConfig config{};
         return l->SPISetConfig(0, &config);
       },
       {"RAZ2ivu[0] Zorbelt_SPISetConfig++", "UIS_Tx++", "dwTimeOut=100", "WriteFile TimeOut",
        "UIS_Tx--", kMarked, "UIS_Tx fail ", "RAZ2ivu[0] Zorbelt_SPISetConfig--",
        "RAZ2ivu[0] Zorbelt_SPISetConfig++", kRefused, "RAZ2ivu[0] Zorbelt_SPISetConfig--"}},
  };
  for (const TimeOutCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Locked s(adapter());
      ASSERT_TRUE(sim::fault_push(*s, sim::fault_never(c.match)));
    }
    EXPECT_EQ(c.call(library_), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // Only the driver's cancel routine tells the adapter: the record shows the cancel.
    const sim::RequestRecord r = LastRequest(adapter());
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, sim::kErrorOperationAborted);
    // The adapter may still hold the reply, or take the request late: nothing more is sent
    // until the driver's reset has emptied the pipe.
    const uint32_t before = r.seq;
    EXPECT_EQ(c.call(library_), 0) << "sent on a pipe out of step";
    EXPECT_EQ(GetLastError(), ZORBELT_ERROR_OUT_OF_STEP);
    EXPECT_EQ(LastRequest(adapter()).seq, before);
    EXPECT_EQ(library_->ResetDevice(0), 1);
    EXPECT_EQ(c.call(library_), 1) << "the call after the reset";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  }
  library_->CloseDevice(0);
  library_.Unload();
  const std::vector<std::string> lines = LogLines();
  for (const TimeOutCase& c : cases) EXPECT_TRUE(InOrder(lines, c.lines)) << c.what;
}

// A reply the library gave up waiting for stays with the adapter; another call whose reply has
// the same class would take it. Nothing is sent until the reset, which drops it.
TEST_F(Faults, ALateReplyIsNeverTakenByAnotherCall) {
  ASSERT_EQ(library_->GPIOSetConfig(0, 0xFF), 1);  // every line an output
  ASSERT_EQ(library_->GPIOWrite(0, 0xA5, 0x5A), 1);
  {
    Locked s(adapter());
    ASSERT_TRUE(sim::fault_push(*s, sim::fault_reply_after_give_up()));
  }
  uint8_t value = 0x77;
  EXPECT_EQ(library_->GPIORead(0, &value), 0);
  const uint32_t before = LastRequest(adapter()).seq;
  uint32_t config = 0x12345678;
  EXPECT_EQ(library_->GPIOGetConfig(0, &config), 0) << "took the read's reply";
  EXPECT_EQ(config, 0x12345678u);
  EXPECT_EQ(LastRequest(adapter()).seq, before) << "sent on a pipe out of step";
  EXPECT_EQ(library_->ResetDevice(0), 1);
  EXPECT_EQ(library_->GPIOGetConfig(0, &config), 1);
  EXPECT_EQ(config, 0xFFu);
  EXPECT_EQ(library_->GPIORead(0, &value), 1);
  EXPECT_EQ(value, 0xA5);
}

// A data phase cut short is counted in the library's own log, and the wrappers read the count
// back from there: lines in CR LF, read while the library holds the file for writing.
TEST_F(Faults, AShortReadsCountIsReadBackFromTheLog) {
  struct Case {
    uint32_t cut;
    std::optional<std::size_t> arrived;
  };
  for (const Case& c : {Case{100, 100}, Case{0, 0}}) {
    {
      Locked s(adapter());
      ASSERT_TRUE(sim::fault_push(*s, sim::fault_short(sim::FaultMatch::Read, c.cut)));
    }
    std::vector<uint8_t> data(4096, 0x77);
    EXPECT_EQ(library_->BuffRead(0, 0, data.data(), 4096, 1000), 0);
    EXPECT_EQ(GetLastError(), ZORBELT_ERROR_SHORT_DATA);
    // This program loads the library itself, in the fixture's directory.
    set_log_directory(scratch_.path());
    EXPECT_EQ(log_file().filename().string(), "Zorbelt.log");
    EXPECT_EQ(zorbelt::detail::arrived_per_log(4096), c.arrived) << c.cut;
    if (c.cut != 0) {  // the line names the length it was short of
      EXPECT_EQ(zorbelt::detail::arrived_per_log(300), std::nullopt) << "another length's count";
    }
    EXPECT_EQ(library_->ResetDevice(0), 1);
  }
}

// The real WriteFile reports how much of a data phase moved: a part is a failure, and the
// adapter, still waiting for the rest, gets nothing more until the reset.
TEST_F(Faults, ADataWriteThatMovesLessThanAskedFailsAndNothingMoreIsSent) {
  {
    Locked s(adapter());
    ASSERT_TRUE(sim::fault_push(*s, sim::Fault{}));  // the header goes as usual
    ASSERT_TRUE(sim::fault_push(*s, sim::fault_short(sim::FaultMatch::Write, 1)));
  }
  std::vector<uint8_t> data(300, 0x5A);
  EXPECT_EQ(library_->BuffWrite(0, 0x100, data.data(), 300, 1000), 0);
  EXPECT_EQ(GetLastError(), ZORBELT_ERROR_SHORT_DATA);
  const uint32_t before = LastRequest(adapter()).seq;
  EXPECT_EQ(library_->GPIOWrite(0, 0xA5, 0x5A), 0);
  EXPECT_EQ(GetLastError(), ZORBELT_ERROR_OUT_OF_STEP);
  EXPECT_EQ(LastRequest(adapter()).seq, before) << "sent on a pipe out of step";
  EXPECT_EQ(library_->ResetDevice(0), 1);
  EXPECT_EQ(library_->GPIOWrite(0, 0xA5, 0x5A), 1);
  {
    Locked s(adapter());
    EXPECT_EQ(sim::gpio_output(*s, 0), 0xA5) << "taken as a command";
  }
  library_->CloseDevice(0);
  library_.Unload();
  EXPECT_TRUE(InOrder(
      LogLines(), {"RAZ2ivu[0] Zorbelt_BuffWrite++", "WriteFile short: wTxSize=1 of 300", kMarked,
                   "UIS_Tx data fail ", "RAZ2ivu[0] Zorbelt_BuffWrite--",
                   "RAZ2ivu[0] Zorbelt_GPIOWrite++", kRefused, "RAZ2ivu[0] Zorbelt_GPIOWrite--",
                   "RAZ2ivu[0] Zorbelt_ResetDevice++", "back in step with the adapter"}));
}

TEST_F(Faults, AnUnplugEndsAPendingReadAndTheSlotIsReleasedByTheClose) {
  library_->SetUSBNotify(1, RecordNotice);
  NotificationBridge bridge(library_.window());
  ASSERT_TRUE(bridge.installed());
  ASSERT_TRUE(bridge.Prime(bus_.handle()));
  {
    Locked s(adapter());
    ASSERT_TRUE(sim::fault_push(*s, sim::fault_never(sim::FaultMatch::Read)));
  }
  std::vector<uint8_t> data(4096, 0x77);
  std::atomic<int> result{-1};
  std::atomic<DWORD> code{0};
  std::thread reader([&] {
    result = library_->BuffRead(0, 0, data.data(), static_cast<uint16_t>(data.size()), 60000);
    code = GetLastError();
  });
  const bool pending = WaitForPendingRequest(adapter(), sim::RequestKind::Read);
  // The removal is handled once the read has ended, so that their lines do not mix.
  bridge.Hold();
  if (pending) Unplug(serial_);
  reader.join();
  bridge.Release();
  ASSERT_TRUE(pending) << "the data phase never reached the adapter";
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(code.load(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(data, std::vector<uint8_t>(4096, 0)) << "cleared, and nothing arrived";
  const sim::RequestRecord r = WaitForEndedRequest(adapter());
  EXPECT_EQ(r.kind, sim::RequestKind::Read);
  EXPECT_EQ(r.error, sim::kErrorDeviceNotConnected);

  Notice n{};
  ASSERT_TRUE(NextNotice(n));
  EXPECT_EQ(n.index, 0);
  EXPECT_EQ(n.status, ZORBELT_DEVICE_REMOVED);
  library_.Settle();
  EXPECT_EQ(Slot(library_, 0).state, DEV_NOT_EXIST);
  // Gone, not merely out of step: the reset cannot bring it back.
  EXPECT_EQ(library_->ResetDevice(0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(library_->CloseDevice(0), 1);
  EXPECT_EQ(Slot(library_, 0).state, DEV_NOT_EXIST);
  library_.Unload();

  EXPECT_TRUE(InOrder(LogLines(), {"RAZ2ivu[0] Zorbelt_BuffRead++", "UIS_Rx++", "dwTimeOut=60000",
                                   "WAIT_OBJECT_0 dwRealSize=0", "UIS_Rx--", "UIS_Rx fail ",
                                   "RAZ2ivu[0] Zorbelt_BuffRead--"}));
}

}  // namespace
}  // namespace zorbelt::wine::e2e
