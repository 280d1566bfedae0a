// What the tests of the adapter exports share: the library linked in, one adapter on a bus of the
// program's own, opened in slot 0 for the whole suite, its trace captured, the caller's buffers,
// and the calls and lines that several tables name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapter_support.h"
#include "driver_answers.h"
#include "registry/device_table.h"
#include "registry/enumeration.h"
#include "transport/command_packet.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt::adapter_exports {

using sim::Fault;
using sim::FaultMatch;
using sim::RequestKind;
using sim::RequestRecord;
using test::Join;
using test::TraceCapture;
using Lines = std::vector<std::string>;

// The fixture plugs the simulated adapter in under this serial and uses it again to queue faults
// and fetch requests, so these calls must agree on it.
inline constexpr char kSerial[] = "ZB00A001";
inline constexpr std::uint32_t kCallerTimeout = 777;

// What the calls write to or read from; failures must leave the outputs as they were.
struct Buffers {
  SPIConfig spi{};
  TrigConfig trig{};
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  char version[64]{};
  std::uint8_t out[512]{};
  std::uint8_t in[512]{};
  // Gives each output a pattern of its own, so that a stray write to one of them shows up in
  // OutputsUntouched.
  void Fill() {
    std::memset(&spi, 0xA1, sizeof spi);
    std::memset(&trig, 0xA2, sizeof trig);
    word = 0xA4A4A4A4;
    byte = 0xA5;
    std::memset(version, 0xA6, sizeof version);
    // The cast keeps the low eight bits: index 37 gives 259, stored as 3. Since 7 is odd, the
    // values repeat only after 256 bytes, and data shifted by less than that does not compare
    // equal.
    for (int i = 0; i < 512; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    std::memset(in, 0xEE, sizeof in);
  }
  // Compares with a freshly filled copy. The two data buffers are left out: a failed read may
  // already have put part of its data into `in`.
  bool OutputsUntouched() const {
    Buffers fresh;
    fresh.Fill();
    return std::memcmp(&spi, &fresh.spi, sizeof spi) == 0 &&
           std::memcmp(&trig, &fresh.trig, sizeof trig) == 0 && word == fresh.word &&
           byte == fresh.byte && std::memcmp(version, fresh.version, sizeof version) == 0;
  }
};

// The test framework builds a new fixture object for each test, while the open adapter behind the
// static index carries over from one test to the next.
class Adapter : public ::testing::Test {
 protected:
  // The order matters: the adapter has to be on the bus before the enumeration can find it, and
  // enumerated before the open can take it.
  static void SetUpTestSuite() {
    test::UseOwnNamespace("adapter-exports");
    ASSERT_TRUE(sim::bus_plug(kSerial));
    sim::with_adapter(kSerial, [](sim::AdapterState& s) { sim::flash_set_timing(s, {}); });
    USB2InterfaceEnumerateDevices();
    index_ = Zorbelt_OpenDevice();
    // In and Out write slot 0 literally, so any other index would break the expected traces.
    ASSERT_EQ(index_, 0);
  }

  // Faults go first, so that a leftover one cannot hit the reset. Requests and trace are cleared
  // after the reset, which keeps its own traffic out of what a test counts.
  void SetUp() override {
    sim::bus_clear_faults(kSerial);
    ASSERT_EQ(Zorbelt_ResetDevice(index_), 1);  // nothing left on the pipe from before
    test::ForgetRequests(kSerial);
    io.Fill();
    trace.Mark();
  }

  // Faults are queued in the order given. A failed assertion here leaves this function, not the
  // test that called it.
  static void Push(std::initializer_list<Fault> faults) {
    for (const Fault& f : faults) ASSERT_TRUE(sim::bus_push_fault(kSerial, f));
  }
  static std::vector<RequestRecord> Requests() { return sim::bus_requests(kSerial); }
  // Entry and exit line of this adapter's slot.
  static std::string In(const char* tag) { return "RAZ2ivu[0] " + std::string(tag) + "++"; }
  static std::string Out(const char* tag) { return "RAZ2ivu[0] " + std::string(tag) + "--"; }

  // Static because the suite's set-up is static and runs before any fixture object exists.
  static inline DeviceIndex index_ = INVALID_DEVICE_INDEX;
  TraceCapture trace;
  Buffers io;
};

// One export call, given the slot index and the buffers.
using Call = std::function<std::uint8_t(DeviceIndex, Buffers&)>;

inline const std::uint8_t kJedec[] = {0x9F};

inline const Lines kTxOk = {"UIS_Tx++", "UIS_Tx--"};
// The 31 is the error code that kFailWrite injects; the two must change together.
inline const Lines kTxFail = {"UIS_Tx++", "WriteFile fail err=31", "UIS_Tx--"};
inline const Lines kRxOk = {"UIS_Rx++", "UIS_Rx--"};
inline const Lines kRxFail = {"UIS_Rx++", "ReadFile fail err = 31", "UIS_Rx--"};
inline constexpr Fault kFailWrite = sim::fault_fail_now(FaultMatch::Write, 31);
inline constexpr Fault kFailRead = sim::fault_fail_now(FaultMatch::Read, 31);
// Uses up one write without failing it, so that a kFailWrite queued behind it hits the second
// write, the data phase.
inline constexpr Fault kPassWrite{FaultMatch::Write, sim::Timing::Now, 0, 0, 0, 0, 0};
inline constexpr Fault kFailControl = sim::fault_control_fail(31);

// What a failure that may have left the adapter out of step adds, and what a call on such a
// slot writes instead of its exchange.
inline const std::string kMarked =
    "out of step with the adapter from here: nothing more is sent until Zorbelt_ResetDevice or a "
    "reopen";
inline const std::string kRefused =
    "out of step with the adapter: Zorbelt_ResetDevice or a reopen brings it back";

inline const Call SpiSet = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPISetConfig(i, &b.spi);
};
inline const Call SpiGet = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPIGetConfig(i, &b.spi);
};
inline const Call SpiRead = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPIRead(i, kJedec, 1, b.in, 3, 100);
};
inline const Call SpiWrite = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPIWrite(i, kJedec, 1, b.out, 8, 100);
};
inline const Call SpiTransfer = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPITransfer(i, b.out, b.in, 8, 100);
};
inline const Call GpioSet = [](DeviceIndex i, Buffers&) { return Zorbelt_GPIOSetConfig(i, 0xFF); };
inline const Call GpioGet = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_GPIOGetConfig(i, &b.word);
};
inline const Call GpioWrite = [](DeviceIndex i, Buffers&) { return Zorbelt_GPIOWrite(i, 1, 2); };
inline const Call GpioRead = [](DeviceIndex i, Buffers& b) { return Zorbelt_GPIORead(i, &b.byte); };
inline const Call TrigSet = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_TrigSetConfig(i, &b.trig);
};
inline const Call TrigGet = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_TrigGetConfig(i, &b.trig);
};
inline const Call TrigOn = [](DeviceIndex i, Buffers&) { return Zorbelt_EnableTrig(i, 1); };
inline const Call FifoInit = [](DeviceIndex i, Buffers&) { return Zorbelt_InitFIFO(i); };
inline const Call FifoLeft = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_GetFIFOLeft(i, &b.word);
};
// The delivered count goes to `word`, so this call may change that output even when it fails.
inline const Call FifoRead = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_ReadFIFO(i, b.in, 16, &b.word);
};
inline const Call BuffRead = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_BuffRead(i, 0, b.in, 16, 100);
};
inline const Call BuffWrite = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_BuffWrite(i, 0, b.out, 16, 100);
};
// Type 1 is answered by the driver through a control request; types 2 and 3 write a packet to the
// adapter and read a reply.
inline const Call Version1 = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_GetVersion(i, 1, b.version);
};
inline const Call Version2 = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_GetVersion(i, 2, b.version);
};
inline const Call Version3 = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_GetVersion(i, 3, b.version);
};
// Takes the adapter out of normal operation: a test that lets this succeed must bring it back from
// firmware update and reopen it.
inline const Call Dfu = [](DeviceIndex i, Buffers&) { return Zorbelt_DFUMode(i); };

}  // namespace zorbelt::adapter_exports
