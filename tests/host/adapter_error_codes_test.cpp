// The thread's last-error code each export leaves, over the host stand-in and the simulated
// adapter with the library linked in: one table of export, fault, result and code; a success
// clears a code left from before; a slot out of step, and an adapter unplugged in the middle of
// a call, say so through the code until a reset mends what can be mended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapter_support.h"
#include "driver_answers.h"
#include "platform/win32.h"
#include "registry/enumeration.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt {
namespace {

using sim::Fault;
using sim::FaultMatch;

constexpr char kSerial[] = "ZB00E001";
constexpr char kOther[] = "ZB00E002";
constexpr DWORD kLeftOver = 0xC0DE;  // a code an earlier call might have left

struct Outputs {
  SPIConfig spi{};
  TrigConfig trig{};
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  char text[64]{};
  std::uint8_t data[256]{};
};

// One call, its result and the code it left, read straight after it as a caller would.
struct Outcome {
  unsigned result;
  DWORD code;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "(result " << o.result << ", code 0x" << std::hex << o.code << std::dec << " = " << o.code
      << ")";
}

using Call = std::function<std::uint8_t(DeviceIndex, Outputs&)>;

class ErrorCodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseOwnNamespace("error-codes");
    ASSERT_TRUE(sim::bus_plug(kSerial));
    ASSERT_TRUE(sim::bus_plug(kOther));
    USB2InterfaceEnumerateDevices();
    index_ = Zorbelt_OpenDeviceByNumber(kSerial);
    ASSERT_EQ(index_, 0);
  }

  void SetUp() override {
    sim::bus_clear_faults(kSerial);
    ASSERT_EQ(Zorbelt_ResetDevice(index_), 1);  // in step, nothing left on the pipe
  }

  static void Push(const std::vector<Fault>& faults, const char* serial = kSerial) {
    for (const Fault& f : faults) ASSERT_TRUE(sim::bus_push_fault(serial, f));
  }

  static Outcome Run(const Call& call, DeviceIndex index, Outputs& out) {
    SetLastError(kLeftOver);
    const std::uint8_t result = call(index, out);
    return {result, GetLastError()};
  }

  static inline DeviceIndex index_ = INVALID_DEVICE_INDEX;
  test::TraceCapture trace;  // the log is written, as it is for a user
};

const Call SpiSet = [](DeviceIndex i, Outputs& o) { return Zorbelt_SPISetConfig(i, &o.spi); };
const Call SpiGet = [](DeviceIndex i, Outputs& o) { return Zorbelt_SPIGetConfig(i, &o.spi); };
const std::uint8_t kJedec[] = {0x9F};
const Call SpiRead = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_SPIRead(i, kJedec, 1, o.data, 3, 100);
};
const Call SpiWrite = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_SPIWrite(i, kJedec, 1, o.data, 8, 100);
};
const Call SpiTransfer = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_SPITransfer(i, o.data, o.data + 64, 8, 100);
};
const Call SpiTransferNone = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_SPITransfer(i, o.data, o.data + 64, 0, 100);
};
const Call GpioSet = [](DeviceIndex i, Outputs&) { return Zorbelt_GPIOSetConfig(i, 0xFF); };
const Call GpioGet = [](DeviceIndex i, Outputs& o) { return Zorbelt_GPIOGetConfig(i, &o.word); };
const Call GpioWrite = [](DeviceIndex i, Outputs&) { return Zorbelt_GPIOWrite(i, 1, 2); };
const Call GpioRead = [](DeviceIndex i, Outputs& o) { return Zorbelt_GPIORead(i, &o.byte); };
const Call TrigSet = [](DeviceIndex i, Outputs& o) { return Zorbelt_TrigSetConfig(i, &o.trig); };
const Call TrigGet = [](DeviceIndex i, Outputs& o) { return Zorbelt_TrigGetConfig(i, &o.trig); };
const Call TrigOn = [](DeviceIndex i, Outputs&) { return Zorbelt_EnableTrig(i, 1); };
const Call FifoInit = [](DeviceIndex i, Outputs&) { return Zorbelt_InitFIFO(i); };
const Call FifoLeft = [](DeviceIndex i, Outputs& o) { return Zorbelt_GetFIFOLeft(i, &o.word); };
const Call FifoRead = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_ReadFIFO(i, o.data, 16, &o.word);
};
const Call BuffRead = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_BuffRead(i, 0, o.data, 16, 100);
};
const Call BuffReadNone = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_BuffRead(i, 0, o.data, 0, 100);
};
const Call BuffWrite = [](DeviceIndex i, Outputs& o) {
  return Zorbelt_BuffWrite(i, 0, o.data, 16, 100);
};
const Call Version = [](DeviceIndex i, Outputs& o) { return Zorbelt_GetVersion(i, 0, o.text); };
const Call Version1 = [](DeviceIndex i, Outputs& o) { return Zorbelt_GetVersion(i, 1, o.text); };
const Call Version2 = [](DeviceIndex i, Outputs& o) { return Zorbelt_GetVersion(i, 2, o.text); };
const Call Version4 = [](DeviceIndex i, Outputs& o) { return Zorbelt_GetVersion(i, 4, o.text); };
const Call Dfu = [](DeviceIndex i, Outputs&) { return Zorbelt_DFUMode(i); };
const Call Reset = [](DeviceIndex i, Outputs&) { return Zorbelt_ResetDevice(i); };
const Call Serial = [](DeviceIndex i, Outputs& o) { return Zorbelt_GetSerialNo(i, o.text); };
const Call Close = [](DeviceIndex i, Outputs&) { return Zorbelt_CloseDevice(i); };

struct Row {
  const char* name;
  std::vector<Fault> faults;
  Call call;
  Outcome expected;
};

constexpr Fault kPass{FaultMatch::Any, sim::Timing::Now, 0, 0, 0, 0, 0};
constexpr Fault kRefuseWrite = sim::fault_fail_now(FaultMatch::Write, ERROR_GEN_FAILURE);
constexpr Fault kRefuseRead = sim::fault_fail_now(FaultMatch::Read, ERROR_GEN_FAILURE);
constexpr Fault kUnplugWrite = sim::fault_fail_now(FaultMatch::Write, ERROR_DEVICE_NOT_CONNECTED);
constexpr Fault kNeverRead = sim::fault_never(FaultMatch::Read);
constexpr Fault kNeverWrite = sim::fault_never(FaultMatch::Write);
constexpr Fault kRefuseControl = sim::fault_control_fail(ERROR_GEN_FAILURE);
constexpr Fault kEmptyRead = sim::fault_short(FaultMatch::Read, 0);
constexpr std::uint32_t kOutOfStep = ZORBELT_ERROR_OUT_OF_STEP;
constexpr std::uint32_t kBadReply = ZORBELT_ERROR_BAD_REPLY;
constexpr std::uint32_t kShort = ZORBELT_ERROR_SHORT_DATA;

TEST_F(ErrorCodes, EachFailureLeavesTheCodeOfItsCause) {
  const Row rows[] = {
      // The system's own code: a request the driver refused, an adapter that went.
      {"spi set: refused", {kRefuseWrite}, SpiSet, {0, ERROR_GEN_FAILURE}},
      {"gpio write: unplugged", {kUnplugWrite}, GpioWrite, {0, ERROR_DEVICE_NOT_CONNECTED}},
      {"gpio set: refused", {kRefuseWrite}, GpioSet, {0, ERROR_GEN_FAILURE}},
      {"trig set: refused", {kRefuseWrite}, TrigSet, {0, ERROR_GEN_FAILURE}},
      {"dfu: refused", {kRefuseWrite}, Dfu, {0, ERROR_GEN_FAILURE}},
      {"trig get: reply refused", {kRefuseRead}, TrigGet, {0, ERROR_GEN_FAILURE}},
      {"spi read: data gone",
       {kPass, sim::fault_pend_then_fail(FaultMatch::Read, 10, ERROR_DEVICE_NOT_CONNECTED)},
       SpiRead,
       {0, ERROR_DEVICE_NOT_CONNECTED}},
      {"fifo init: refused", {kRefuseControl}, FifoInit, {0, ERROR_GEN_FAILURE}},
      {"fifo left: refused", {kRefuseControl}, FifoLeft, {0, ERROR_GEN_FAILURE}},
      {"fifo read: refused", {kRefuseControl}, FifoRead, {0, ERROR_GEN_FAILURE}},
      {"driver version: refused", {kRefuseControl}, Version1, {0, ERROR_GEN_FAILURE}},
      {"reset: refused", {kRefuseControl}, Reset, {0, ERROR_GEN_FAILURE}},
      // Time-outs, of a request, a reply and a data phase.
      {"trig switch: request times out", {kNeverWrite}, TrigOn, {0, ERROR_TIMEOUT}},
      {"gpio read: reply times out", {kNeverRead}, GpioRead, {0, ERROR_TIMEOUT}},
      {"gpio get: reply times out", {kNeverRead}, GpioGet, {0, ERROR_TIMEOUT}},
      {"buffer read: data times out", {kPass, kNeverRead}, BuffRead, {0, ERROR_TIMEOUT}},
      {"spi transfer: read phase times out",
       {kPass, kPass, kNeverRead},
       SpiTransfer,
       {0, ERROR_TIMEOUT}},
      // Replies of another class, or of no bytes; a driver that gives no version.
      {"spi get: class", {sim::fault_wrong_class(0x85)}, SpiGet, {0, kBadReply}},
      {"gpio read: class", {sim::fault_wrong_class(0x8E)}, GpioRead, {0, kBadReply}},
      {"gpio read: empty reply", {kEmptyRead}, GpioRead, {0, kBadReply}},
      {"firmware version: class", {sim::fault_wrong_class(0x8E)}, Version2, {0, kBadReply}},
      // Transfers that moved fewer bytes than they had to.
      {"spi write: data cut short",
       {kPass, sim::fault_short(FaultMatch::Write, 3)},
       SpiWrite,
       {0, kShort}},
      {"buffer write: header cut short",
       {sim::fault_short(FaultMatch::Write, 10)},
       BuffWrite,
       {0, kShort}},
      {"spi read: no data", {kPass, kEmptyRead}, SpiRead, {0, kShort}},
      // Arguments the call always refuses.
      {"spi transfer of none", {}, SpiTransferNone, {0, ERROR_INVALID_PARAMETER}},
      {"buffer read of none", {}, BuffReadNone, {0, ERROR_INVALID_PARAMETER}},
      {"version type 4", {}, Version4, {0, ERROR_INVALID_PARAMETER}},
      // Successes clear what an earlier call left.
      {"spi read", {}, SpiRead, {1, ERROR_SUCCESS}},
      {"gpio read", {}, GpioRead, {1, ERROR_SUCCESS}},
      {"fifo left", {}, FifoLeft, {1, ERROR_SUCCESS}},
      {"library version", {}, Version, {1, ERROR_SUCCESS}},
      {"driver version", {}, Version1, {1, ERROR_SUCCESS}},
      {"reset", {}, Reset, {1, ERROR_SUCCESS}},
      {"serial number", {}, Serial, {DEV_EXIST_OPENED, ERROR_SUCCESS}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Push(row.faults);
    Outputs out;
    EXPECT_EQ(Run(row.call, index_, out), row.expected);
  }
}

// A driver that reports success and gives no version bytes gave no version.
TEST_F(ErrorCodes, ADriverVersionOfNoBytesIsABadReply) {
  const host::DriverAnswers none{nullptr,
                                 [](sim::AdapterState&, const sim::Fate& fate, std::uint8_t*,
                                    std::uint32_t, sim::Completion& c, void*) {
                                   if (fate.kind == sim::RequestKind::Control) c.count = 0;
                                 },
                                 nullptr};
  host::set_driver_answers(&none);
  Outputs out;
  const Outcome outcome = Run(Version1, index_, out);
  host::set_driver_answers(nullptr);
  EXPECT_EQ(outcome, (Outcome{0, kBadReply}));
}

TEST_F(ErrorCodes, NoAdapterThereIsBadUnitForEveryPerDeviceExport) {
  const Call calls[] = {SpiSet,   SpiGet,    SpiRead,  SpiWrite, SpiTransfer, GpioSet,
                        GpioGet,  GpioWrite, GpioRead, TrigSet,  TrigGet,     TrigOn,
                        FifoInit, FifoLeft,  FifoRead, BuffRead, BuffWrite,   Version1,
                        Version2, Dfu,       Reset,    Serial};
  for (DeviceIndex outside : {DeviceIndex{10}, DeviceIndex{200}, INVALID_DEVICE_INDEX}) {
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      SCOPED_TRACE("call " + std::to_string(i) + ", index " + std::to_string(outside));
      Outputs out;
      EXPECT_EQ(Run(calls[i], outside, out), (Outcome{0, ERROR_BAD_UNIT}));
    }
    Outputs out;
    EXPECT_EQ(Run(Close, outside, out), (Outcome{1, ERROR_BAD_UNIT})) << "closes nothing";
    EXPECT_EQ(Run(Version, outside, out), (Outcome{1, ERROR_SUCCESS})) << "needs no adapter";
  }
  // A slot without an adapter, and one whose adapter this process has not opened.
  Outputs out;
  EXPECT_EQ(Run(Serial, 5, out), (Outcome{DEV_NOT_EXIST, ERROR_BAD_UNIT}));
  EXPECT_EQ(Run(FifoRead, 5, out), (Outcome{0, ERROR_BAD_UNIT}));
  EXPECT_EQ(Run(FifoRead, 1, out), (Outcome{0, ERROR_INVALID_HANDLE}));
  EXPECT_EQ(Run(GpioRead, 1, out), (Outcome{0, ERROR_INVALID_HANDLE}));
  EXPECT_EQ(Run(FifoInit, 1, out), (Outcome{0, ERROR_INVALID_HANDLE}));
}

TEST_F(ErrorCodes, TheTableCallsSayWhyTheyOpenedOrFoundNothing) {
  auto code_after = [](auto call) {
    SetLastError(kLeftOver);
    const unsigned result = call();
    return Outcome{result, GetLastError()};
  };
  EXPECT_EQ(code_after([] { return Zorbelt_OpenDeviceByNumber("NOSUCH"); }),
            (Outcome{INVALID_DEVICE_INDEX, ERROR_BAD_UNIT}));
  EXPECT_EQ(code_after([] { return Zorbelt_OpenDeviceByNumber(kSerial); }),
            (Outcome{INVALID_DEVICE_INDEX, ERROR_BUSY}))
      << "open already, in this program";
  EXPECT_EQ(code_after([] { return Zorbelt_OpenDeviceByNumber(nullptr); }),
            (Outcome{INVALID_DEVICE_INDEX, ERROR_INVALID_PARAMETER}));
  EXPECT_EQ(code_after([] { return Zorbelt_CloseDeviceByNumber("NOSUCH"); }),
            (Outcome{1, ERROR_BAD_UNIT}));
  EXPECT_EQ(code_after([] { return Zorbelt_CloseDeviceByNumber(nullptr); }),
            (Outcome{1, ERROR_INVALID_PARAMETER}));
  char field[10];
  EXPECT_EQ(code_after([] { return Zorbelt_GetSerialNo(0, nullptr); }),
            (Outcome{0, ERROR_INVALID_PARAMETER}));
  EXPECT_EQ(code_after([&] { return Zorbelt_GetSerialNo(1, field); }),
            (Outcome{DEV_EXIST_UNOPENED, ERROR_SUCCESS}));
  EXPECT_EQ(code_after([] { return Zorbelt_SetUSBNotify(1, nullptr); }),
            (Outcome{0, ERROR_SUCCESS}));

  // The other adapter opens; then none is left to open, for every one present is open.
  EXPECT_EQ(code_after([] { return Zorbelt_OpenDevice(); }), (Outcome{1, ERROR_SUCCESS}));
  EXPECT_EQ(code_after([] { return Zorbelt_OpenDevice(); }),
            (Outcome{INVALID_DEVICE_INDEX, ERROR_BUSY}));
  EXPECT_EQ(code_after([] { return Zorbelt_CloseDevice(1); }), (Outcome{1, ERROR_SUCCESS}));
  EXPECT_EQ(code_after([] { return Zorbelt_CloseDeviceByNumber(kSerial); }),
            (Outcome{1, ERROR_SUCCESS}));
  EXPECT_EQ(code_after([] { return Zorbelt_OpenDeviceByNumber(kSerial); }),
            (Outcome{0, ERROR_SUCCESS}));
}

// A refused request sent nothing: each call says so and none is out of step. A failure that may
// have moved something leaves the slot out of step: every pipe call says so, having sent nothing,
// while the driver's own requests work; a reset mends it.
TEST_F(ErrorCodes, OutOfStepIsSaidExactlyWhileItHolds) {
  Outputs out;
  Push({kRefuseWrite, kRefuseWrite});
  EXPECT_EQ(Run(GpioWrite, index_, out), (Outcome{0, ERROR_GEN_FAILURE}));
  EXPECT_EQ(Run(GpioWrite, index_, out), (Outcome{0, ERROR_GEN_FAILURE}));
  EXPECT_EQ(Run(GpioWrite, index_, out), (Outcome{1, ERROR_SUCCESS}));

  Push({sim::fault_wrong_class(0x00)});
  EXPECT_EQ(Run(GpioRead, index_, out), (Outcome{0, kBadReply}));
  for (const Call& call : {GpioRead, GpioWrite, SpiRead, SpiGet, BuffWrite, Version2, Dfu})
    EXPECT_EQ(Run(call, index_, out), (Outcome{0, kOutOfStep}));
  EXPECT_EQ(Run(FifoLeft, index_, out), (Outcome{1, ERROR_SUCCESS}));
  EXPECT_EQ(Run(Version1, index_, out), (Outcome{1, ERROR_SUCCESS}));
  EXPECT_EQ(Run(Reset, index_, out), (Outcome{1, ERROR_SUCCESS}));
  EXPECT_EQ(Run(GpioRead, index_, out), (Outcome{1, ERROR_SUCCESS}));
}

// An adapter unplugged in the middle of a long read: that read, every later pipe call and the
// reset each say the adapter is gone, never that it is merely out of step.
TEST_F(ErrorCodes, AnAdapterUnpluggedMidReadIsGoneForEveryLaterCall) {
  const DeviceIndex other = Zorbelt_OpenDeviceByNumber(kOther);
  ASSERT_EQ(other, 1);
  Push({kPass, sim::fault_pend(FaultMatch::Read, 2000)}, kOther);
  std::thread unplug([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim::bus_unplug(kOther);
  });
  Outputs out;
  const Call long_read = [](DeviceIndex i, Outputs& o) {
    return Zorbelt_SPIRead(i, kJedec, 1, o.data, 200, 5000);
  };
  EXPECT_EQ(Run(long_read, other, out), (Outcome{0, ERROR_DEVICE_NOT_CONNECTED}));
  unplug.join();
  EXPECT_EQ(Run(GpioRead, other, out), (Outcome{0, ERROR_DEVICE_NOT_CONNECTED}));
  EXPECT_EQ(Run(Reset, other, out), (Outcome{0, ERROR_DEVICE_NOT_CONNECTED}));
  EXPECT_EQ(Run(FifoLeft, other, out), (Outcome{0, ERROR_DEVICE_NOT_CONNECTED}));
  EXPECT_EQ(Run(Close, other, out), (Outcome{1, ERROR_SUCCESS}));
}

}  // namespace
}  // namespace zorbelt
