// The adapter exports over the host stand-in and the simulated adapter, with the library linked
// in: the command table (requests, time-outs of request, reply and data, shapes), every row of
// the failure tables and every export's success with its exact lines, what the firmware's
// answers give the caller, and a pipe left out of step by a failed exchange.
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

namespace zorbelt {
namespace {

using sim::Fault;
using sim::FaultMatch;
using sim::RequestKind;
using sim::RequestRecord;
using test::Join;
using test::TraceCapture;
using Lines = std::vector<std::string>;

constexpr char kSerial[] = "ZB00A001";
// Differs from the 100 ms that the library uses for its own short exchanges, so a recorded
// time-out tells whether a phase took the caller's value or the fixed one.
constexpr std::uint32_t kCallerTimeout = 777;

// What the calls write to or read from; failures must leave the outputs as they were.
struct Buffers {
  SPIConfig spi{};
  TrigConfig trig{};
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  char version[64]{};
  std::uint8_t out[512]{};
  std::uint8_t in[512]{};
  // Runs before each test and again for each table row. The patterns differ from zero, so an
  // output that a call clears is noticed as well as one that it fills.
  void Fill() {
    std::memset(&spi, 0xA1, sizeof spi);
    std::memset(&trig, 0xA2, sizeof trig);
    word = 0xA4A4A4A4;
    byte = 0xA5;
    std::memset(version, 0xA6, sizeof version);
    for (int i = 0; i < 512; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    std::memset(in, 0xEE, sizeof in);
  }
  // A maintainer who adds an output to this struct must give it a pattern in Fill and a comparison
  // here, or the failure tests will not see it change.
  bool OutputsUntouched() const {
    Buffers fresh;
    fresh.Fill();
    return std::memcmp(&spi, &fresh.spi, sizeof spi) == 0 &&
           std::memcmp(&trig, &fresh.trig, sizeof trig) == 0 && word == fresh.word &&
           byte == fresh.byte && std::memcmp(version, fresh.version, sizeof version) == 0;
  }
};

// Tests share one open adapter and its simulated state, such as settings, buffer contents and
// output lines. A test that needs a certain state sets it up itself and does not rely on its
// predecessor.
class Adapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseOwnNamespace("adapter-exports");
    ASSERT_TRUE(sim::bus_plug(kSerial));
    sim::with_adapter(kSerial, [](sim::AdapterState& s) { sim::flash_set_timing(s, {}); });
    USB2InterfaceEnumerateDevices();
    index_ = Zorbelt_OpenDevice();
    ASSERT_EQ(index_, 0);
  }

  // Also called by hand at the top of many table loops, so that each row starts with no queued
  // faults, a pipe in step, an empty request record and fresh patterns. The reset is what lets a
  // row run after one that left the pipe out of step.
  void SetUp() override {
    sim::bus_clear_faults(kSerial);
    ASSERT_EQ(Zorbelt_ResetDevice(index_), 1);  // nothing left on the pipe from before
    test::ForgetRequests(kSerial);
    io.Fill();
    trace.Mark();
  }

  // Takes an initializer list, which cannot be made from a vector; the table tests therefore push
  // their rows' faults one at a time.
  static void Push(std::initializer_list<Fault> faults) {
    for (const Fault& f : faults) ASSERT_TRUE(sim::bus_push_fault(kSerial, f));
  }
  // Returns the records by value, so a result kept in a variable does not grow with later calls.
  static std::vector<RequestRecord> Requests() { return sim::bus_requests(kSerial); }
  // Entry and exit line of this adapter's slot.
  static std::string In(const char* tag) { return "RAZ2ivu[0] " + std::string(tag) + "++"; }
  static std::string Out(const char* tag) { return "RAZ2ivu[0] " + std::string(tag) + "--"; }

  // Holds the invalid index until the suite's set-up has opened the adapter. Tests that close and
  // reopen check that they get this same index back, since later tests go on using it.
  static inline DeviceIndex index_ = INVALID_DEVICE_INDEX;
  TraceCapture trace;
  Buffers io;
};

// One export call, given the slot index and the buffers.
using Call = std::function<std::uint8_t(DeviceIndex, Buffers&)>;

// --- The command table ------------------------------------------------------------------------

struct Phase {
  // A phase is one request that reaches the driver; a row lists its phases in the order in which
  // they must be recorded.
  RequestKind kind;
  std::uint32_t length;
  std::uint32_t timeout_ms;
  enum Buffer { None, Out, In, Packet } buffer = None;  // whose memory the phase used
};

// The name only labels failures. The call, the bytes of its first packet and the phases after it
// are checked together by the command table test.
struct CommandRow {
  const char* name;
  Call call;
  // Keyed by offset and sparse: an offset that is not listed is not compared, so a row names just
  // the bytes that matter to it.
  std::map<int, std::uint8_t> request;  // bytes of the first (written) request
  std::vector<Phase> phases;
};

const std::uint8_t kJedec[] = {0x9F};

// The rows are built on the first call and kept for the whole run, so the returned reference stays
// valid. Both the command table test and the test of an index outside the table walk them.
const std::vector<CommandRow>& CommandTable() {
  using P = Phase;
  constexpr auto W = RequestKind::Write;
  constexpr auto R = RequestKind::Read;
  // The lambdas below can use this without capturing it, because a constexpr integer that is only
  // read for its value needs no capture.
  constexpr std::uint32_t T = kCallerTimeout;
  // Lengths start at byte 4, low byte first: 300 is 0x012C, so bytes 4 and 5 are 0x2C and 0x01.
  // Buffer addresses and GPIO words start at byte 8, high byte first: 0x3C5 gives 0x03, 0xC5. The
  // SPI settings take bytes 8 to 19 and the rest of the packet is 0x55. SPI reads, writes and
  // transfers use the caller's time-out for the packet too, while the buffer calls use 100 for the
  // packet and the caller's for the data.
  static const std::vector<CommandRow> rows = {
      {"SPIRead",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_SPIRead(i, kJedec, 1, b.in, 3, T); },
       {{0, 0x82}, {1, 0x10}, {2, 1}, {3, 0}, {4, 3}, {5, 0}, {6, 0}, {7, 0}, {8, 0x9F}},
       {P{W, 64, T, P::Packet}, P{R, 3, T, P::In}}},
      {"SPIWrite",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_SPIWrite(i, kJedec, 1, b.out, 300, T); },
       {{0, 0x82}, {1, 0x11}, {2, 1}, {4, 0x2C}, {5, 0x01}, {6, 0}, {7, 0}},
       {P{W, 64, T, P::Packet}, P{W, 300, T, P::Out}}},
      {"SPIWrite of length 0: no data phase",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_SPIWrite(i, kJedec, 1, b.out, 0, T); },
       {{0, 0x82}, {1, 0x11}, {4, 0}},
       {P{W, 64, T, P::Packet}}},
      {"SPISetConfig",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_SPISetConfig(i, &b.spi); },
       {{0, 0x82},
        {1, 0x12},
        {2, 0x02},
        {3, 0},
        {4, 0},
        {7, 0},
        {8, 0xA1},
        {19, 0xA1},
        {20, 0x55},
        {63, 0x55}},
       {P{W, 64, 100, P::Packet}}},
      {"SPIGetConfig",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_SPIGetConfig(i, &b.spi); },
       {{0, 0x82}, {1, 0x13}},
       {P{W, 64, 100, P::Packet}, P{R, 64, 100, P::Packet}}},
      {"SPITransfer",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_SPITransfer(i, b.out, b.in, 4, T); },
       {{0, 0x82}, {1, 0x19}, {4, 4}, {5, 0}, {6, 0}, {7, 0}},
       {P{W, 64, T, P::Packet}, P{W, 4, T, P::Out}, P{R, 4, T, P::In}}},
      {"GPIORead",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_GPIORead(i, &b.byte); },
       {{0, 0x85}, {1, 0x10}},
       {P{W, 64, 100, P::Packet}, P{R, 64, 100, P::Packet}}},
      {"GPIOWrite",
       [](DeviceIndex i, Buffers&) { return Zorbelt_GPIOWrite(i, 0xA5, 0x5A); },
       {{0, 0x85}, {1, 0x11}, {8, 0xA5}, {9, 0x5A}},
       {P{W, 64, 100, P::Packet}}},
      {"GPIOSetConfig",
       [](DeviceIndex i, Buffers&) { return Zorbelt_GPIOSetConfig(i, 0x11223344); },
       {{0, 0x85}, {1, 0x12}, {2, 0}, {8, 0x11}, {9, 0x22}, {10, 0x33}, {11, 0x44}},
       {P{W, 64, 100, P::Packet}}},
      {"GPIOGetConfig",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_GPIOGetConfig(i, &b.word); },
       {{0, 0x85}, {1, 0x13}},
       {P{W, 64, 100, P::Packet}, P{R, 64, 100, P::Packet}}},
      {"BuffRead",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_BuffRead(i, 0x3C5, b.in, 300, T); },
       {{0, 0x8D},
        {1, 0x10},
        {2, 0x02},
        {3, 0},
        {4, 0x2C},
        {5, 0x01},
        {6, 0},
        {7, 0},
        {8, 0x03},
        {9, 0xC5}},
       {P{W, 64, 100, P::Packet}, P{R, 300, T, P::In}}},
      {"BuffWrite",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_BuffWrite(i, 0x3C5, b.out, 300, T); },
       {{0, 0x8D},
        {1, 0x11},
        {2, 0x02},
        {3, 0},
        {4, 0x2C},
        {5, 0x01},
        {6, 0},
        {7, 0},
        {8, 0x03},
        {9, 0xC5}},
       {P{W, 64, 100, P::Packet}, P{W, 300, T, P::Out}}},
      {"BuffWrite of length 0: no data phase",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_BuffWrite(i, 0x10, b.out, 0, T); },
       {{0, 0x8D}, {1, 0x11}, {4, 0}, {5, 0}},
       {P{W, 64, 100, P::Packet}}},
      {"TrigSetConfig",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_TrigSetConfig(i, &b.trig); },
       {{0, 0x8E}, {1, 0x12}, {8, 0xA2}, {63, 0xA2}},
       {P{W, 64, 100, P::Packet}}},
      {"TrigGetConfig",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_TrigGetConfig(i, &b.trig); },
       {{0, 0x8E}, {1, 0x13}},
       {P{W, 64, 100, P::Packet}, P{R, 64, 100, P::Packet}}},
      {"EnableTrig 1",
       [](DeviceIndex i, Buffers&) { return Zorbelt_EnableTrig(i, 1); },
       {{0, 0x8E}, {1, 0x20}},
       {P{W, 64, 100, P::Packet}}},
      {"EnableTrig 0x80",
       [](DeviceIndex i, Buffers&) { return Zorbelt_EnableTrig(i, 0x80); },
       {{0, 0x8E}, {1, 0x20}},
       {P{W, 64, 100, P::Packet}}},
      {"EnableTrig 0",
       [](DeviceIndex i, Buffers&) { return Zorbelt_EnableTrig(i, 0); },
       {{0, 0x8E}, {1, 0x21}},
       {P{W, 64, 100, P::Packet}}},
      {"GetVersion 2",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 2, b.version); },
       {{0, 0x8F}, {1, 0x15}},
       {P{W, 64, 100, P::Packet}, P{R, 64, 100, P::Packet}}},
      {"GetVersion 3",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 3, b.version); },
       {{0, 0x8F}, {1, 0x16}},
       {P{W, 64, 100, P::Packet}, P{R, 64, 100, P::Packet}}},
  };
  return rows;
}

// Checks a successful run of each row against its record: the bytes of the packet first, then
// kind, length, time-out and memory of each phase in turn.
TEST_F(Adapter, CommandTableRequestsTimeOutsAndShapes) {
  for (const CommandRow& row : CommandTable()) {
    // Without this, the requests of the previous row would still be in the record and the count
    // below would be wrong.
    SetUp();
    // Every request pends for a while, so that each one's wait (and its time-out) is on record.
    for (std::size_t i = 0; i < row.phases.size(); ++i)
      Push({sim::fault_pend(FaultMatch::Any, 30)});
    EXPECT_EQ(row.call(index_, io), 1) << row.name;
    const auto records = Requests();
    // An assertion, not an expectation, because the loops below index the records and the row's
    // phases with the same counter.
    ASSERT_EQ(records.size(), row.phases.size()) << row.name;
    // Only the first record is looked into, as it holds the command packet; data phases are judged
    // by their address and length.
    for (const auto& [offset, value] : row.request) {
      EXPECT_EQ(records[0].bytes[offset], value) << row.name << ", request byte " << offset;
    }
    // The address of the command packet, kept because a 64-byte reply is expected to arrive in the
    // same memory that held the request.
    const std::uintptr_t packet_addr = records[0].buf_addr;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Phase& want = row.phases[i];
      const RequestRecord& got = records[i];
      EXPECT_EQ(got.kind, want.kind) << row.name << ", phase " << i;
      EXPECT_EQ(got.length, want.length) << row.name << ", phase " << i;
      EXPECT_TRUE(got.timeout_known) << row.name << ", phase " << i;
      EXPECT_EQ(got.timeout_ms, want.timeout_ms) << row.name << ", phase " << i;
      // Out and In must be the caller's own arrays, which shows that the data phases work on the
      // caller's memory directly and not through a copy. A phase marked Packet falls through to
      // the address of the first request.
      const std::uintptr_t buffer =
          want.buffer == Phase::Out  ? reinterpret_cast<std::uintptr_t>(io.out)
          : want.buffer == Phase::In ? reinterpret_cast<std::uintptr_t>(io.in)
                                     : packet_addr;
      EXPECT_EQ(got.buf_addr, buffer) << row.name << ", phase " << i << ": not the caller's memory";
    }
  }
}

// These exports talk to the driver by a control request and do not touch the pipe, so a row needs
// just the control code and the size of the output.
struct DriverRow {
  const char* tag;
  Call call;
  std::uint32_t code;
  std::uint32_t out_size;
};

// The trace tag is not always the export's name: Zorbelt_ReadFIFO writes Zorbelt_IntRead. Its
// output size is the caller's length, here 200, while the driver version has a fixed 50.
const DriverRow kDriverRows[] = {
    {"Zorbelt_InitFIFO", [](DeviceIndex i, Buffers&) { return Zorbelt_InitFIFO(i); }, 0x22001C, 0},
    {"Zorbelt_GetFIFOLeft",
     [](DeviceIndex i, Buffers& b) { return Zorbelt_GetFIFOLeft(i, &b.word); }, 0x220018, 0},
    {"Zorbelt_IntRead",
     [](DeviceIndex i, Buffers& b) { return Zorbelt_ReadFIFO(i, b.in, 200, &b.word); }, 0x220014,
     200},
    {"Zorbelt_GetVersion",
     [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 1, b.version); }, 0x22000C, 50},
};

// The whole trace is the entry and exit line. A UIS_Tx or UIS_Rx line here would mean that the
// call had gone over the pipe.
TEST_F(Adapter, DriverRequestsOfTheFifoAndTheDriverVersion) {
  for (const auto& row : kDriverRows) {
    SetUp();
    EXPECT_EQ(row.call(index_, io), 1) << row.tag;
    const auto records = Requests();
    ASSERT_EQ(records.size(), 1u) << row.tag;
    EXPECT_EQ(records[0].kind, RequestKind::Control) << row.tag;
    EXPECT_EQ(records[0].code, row.code) << row.tag;
    EXPECT_EQ(records[0].length, row.out_size) << row.tag;
    EXPECT_EQ(trace.Lines(), (Lines{In(row.tag), Out(row.tag)})) << row.tag;
  }
}

// An index beyond the table must be turned away before any request is made or any output is
// written, yet the call still writes its entry and exit lines with the index it was given.
TEST_F(Adapter, IndexOutsideTheTableMakesNoRequest) {
  for (const CommandRow& row : CommandTable()) {
    SetUp();
    EXPECT_EQ(row.call(200, io), 0) << row.name;
    EXPECT_TRUE(Requests().empty()) << row.name;
    EXPECT_TRUE(io.OutputsUntouched()) << row.name;
    const Lines lines = trace.Lines();
    // Must stop the test on failure, since the next two checks read the first and the second line.
    ASSERT_EQ(lines.size(), 2u) << row.name;
    // With a start position of 0, rfind tests for a prefix. Command rows carry no trace tag, so
    // the prefix and the closing dashes are all that can be compared here.
    EXPECT_EQ(lines[0].rfind("RAZ2ivu[200] ", 0), 0u) << row.name;
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "--") << row.name;
  }
  for (const DriverRow& row : kDriverRows) {
    SetUp();
    EXPECT_EQ(row.call(255, io), 0) << row.tag;
    EXPECT_TRUE(Requests().empty()) << row.tag;
    EXPECT_TRUE(io.OutputsUntouched()) << row.tag;
    // Driver rows do carry their tag, so here both lines are compared in full. In and Out cannot
    // be used, as they write slot 0.
    EXPECT_EQ(trace.Lines(), (Lines{"RAZ2ivu[255] " + std::string(row.tag) + "++",
                                    "RAZ2ivu[255] " + std::string(row.tag) + "--"}));
  }
}

// --- The failure tables -----------------------------------------------------------------------

const Lines kTxOk = {"UIS_Tx++", "UIS_Tx--"};
// The write message has no spaces around its equals sign and the read message has them. The traces
// are compared character by character, so the difference has to stay.
const Lines kTxFail = {"UIS_Tx++", "WriteFile fail err=31", "UIS_Tx--"};
const Lines kRxOk = {"UIS_Rx++", "UIS_Rx--"};
const Lines kRxFail = {"UIS_Rx++", "ReadFile fail err = 31", "UIS_Rx--"};
// Fails the next matching write at once with error 31, before anything has moved. That is why a
// first request failing this way does not mark the slot as out of step.
constexpr Fault kFailWrite = sim::fault_fail_now(FaultMatch::Write, 31);
constexpr Fault kFailRead = sim::fault_fail_now(FaultMatch::Read, 31);
// Needed wherever the second write is the one to fail: {kPassWrite, kFailWrite} lets the command
// packet through and stops the data phase.
constexpr Fault kPassWrite{FaultMatch::Write, sim::Timing::Now, 0, 0, 0, 0, 0};
constexpr Fault kFailControl = sim::fault_control_fail(31);

// What a failure that may have left the adapter out of step adds, and what a call on such a
// slot writes instead of its exchange.
const std::string kMarked =
    "out of step with the adapter from here: nothing more is sent until Zorbelt_ResetDevice or a "
    "reopen";
const std::string kRefused =
    "out of step with the adapter: Zorbelt_ResetDevice or a reopen brings it back";

// The faults must not be empty, because the test looks at the last of them to work out how many
// requests to expect.
struct FailureRow {
  const char* name;
  std::vector<Fault> faults;
  Call call;
  Lines lines;  // "<" and ">" stand for the entry and exit lines of `tag`, `exit_tag`
  const char* tag;
  const char* exit_tag = nullptr;  // when it differs from the entry's
};

// This call and the ones below are shared by the failure table, the success table and the
// out-of-step test. Those with a time-out parameter pass 100; the command table has its own calls,
// with other arguments.
Call SpiSet = [](DeviceIndex i, Buffers& b) { return Zorbelt_SPISetConfig(i, &b.spi); };
Call SpiGet = [](DeviceIndex i, Buffers& b) { return Zorbelt_SPIGetConfig(i, &b.spi); };
Call SpiRead = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPIRead(i, kJedec, 1, b.in, 3, 100);
};
Call SpiWrite = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPIWrite(i, kJedec, 1, b.out, 8, 100);
};
Call SpiTransfer = [](DeviceIndex i, Buffers& b) {
  return Zorbelt_SPITransfer(i, b.out, b.in, 8, 100);
};
Call GpioSet = [](DeviceIndex i, Buffers&) { return Zorbelt_GPIOSetConfig(i, 0xFF); };
Call GpioGet = [](DeviceIndex i, Buffers& b) { return Zorbelt_GPIOGetConfig(i, &b.word); };
Call GpioWrite = [](DeviceIndex i, Buffers&) { return Zorbelt_GPIOWrite(i, 1, 2); };
Call GpioRead = [](DeviceIndex i, Buffers& b) { return Zorbelt_GPIORead(i, &b.byte); };
Call TrigSet = [](DeviceIndex i, Buffers& b) { return Zorbelt_TrigSetConfig(i, &b.trig); };
Call TrigGet = [](DeviceIndex i, Buffers& b) { return Zorbelt_TrigGetConfig(i, &b.trig); };
Call TrigOn = [](DeviceIndex i, Buffers&) { return Zorbelt_EnableTrig(i, 1); };
Call FifoInit = [](DeviceIndex i, Buffers&) { return Zorbelt_InitFIFO(i); };
Call FifoLeft = [](DeviceIndex i, Buffers& b) { return Zorbelt_GetFIFOLeft(i, &b.word); };
// The count lands in `word`, the same output that OutputsUntouched checks, so the failure test
// restores it for this call.
Call FifoRead = [](DeviceIndex i, Buffers& b) { return Zorbelt_ReadFIFO(i, b.in, 16, &b.word); };
Call BuffRead = [](DeviceIndex i, Buffers& b) { return Zorbelt_BuffRead(i, 0, b.in, 16, 100); };
Call BuffWrite = [](DeviceIndex i, Buffers& b) { return Zorbelt_BuffWrite(i, 0, b.out, 16, 100); };
// The three version types take different paths: type 1 is one control request, while 2 and 3 are a
// packet and a reply on the pipe. They therefore fail in different ways in the table below.
Call Version1 = [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 1, b.version); };
Call Version2 = [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 2, b.version); };
Call Version3 = [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 3, b.version); };
// When it succeeds, the adapter goes into firmware update and has to be brought back; the failure
// table stops it at the request.
Call Dfu = [](DeviceIndex i, Buffers&) { return Zorbelt_DFUMode(i); };

// A failed first packet gives kTxFail and no kMarked line; a failure after the packet went out
// adds kMarked ahead of the export's own message. In the "class" rows the read itself succeeds,
// hence kRxOk, and the reply is turned down for its first byte. The messages keep their exact
// trailing or double spaces. Failed GPIO gets and reads end without an exit line. The class byte
// is printed without a leading zero, so 0x0F appears as F.
const std::vector<FailureRow>& FailureTable() {
  // One-element lists, so that Join can string them together with the multi-line pieces: entry,
  // exit and the out-of-step mark.
  const Lines E = {"<"}, X = {">"}, M = {kMarked};
  static const std::vector<FailureRow> rows = {
      {"spi set: request",
       {kFailWrite},
       SpiSet,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_SPISetConfig"},
      {"spi get: request",
       {kFailWrite},
       SpiGet,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_SPIGetConfig",
       "Zorbelt_SpiGetConfig"},
      {"spi get: reply",
       {kFailRead},
       SpiGet,
       Join({E, kTxOk, kRxFail, M, {"UIS_Rx fail "}, X}),
       "Zorbelt_SPIGetConfig",
       "Zorbelt_SpiGetConfig"},
      {"spi get: class",
       {sim::fault_wrong_class(0x85)},
       SpiGet,
       Join({E, kTxOk, kRxOk, M, {"UIS_Rx fail "}, X}),
       "Zorbelt_SPIGetConfig",
       "Zorbelt_SpiGetConfig"},
      {"spi read: request",
       {kFailWrite},
       SpiRead,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_SPIRead"},
      {"spi read: data",
       {kFailRead},
       SpiRead,
       Join({E, kTxOk, kRxFail, M, {"UIS_Rx data fail"}, X}),
       "Zorbelt_SPIRead"},
      {"spi write: request",
       {kFailWrite},
       SpiWrite,
       Join({E, kTxFail, {"UIS_Tx Head fail "}, X}),
       "Zorbelt_SPIWrite"},
      {"spi write: data",
       {kPassWrite, kFailWrite},
       SpiWrite,
       Join({E, kTxOk, kTxFail, M, {"UIS_Tx data fail"}, X}),
       "Zorbelt_SPIWrite"},
      {"spi transfer: request",
       {kFailWrite},
       SpiTransfer,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_SPITransfer"},
      {"spi transfer: write phase",
       {kPassWrite, kFailWrite},
       SpiTransfer,
       Join({E, kTxOk, kTxFail, M, {"UIS_Rx data fail"}, X}),
       "Zorbelt_SPITransfer"},
      {"spi transfer: read phase",
       {kFailRead},
       SpiTransfer,
       Join({E, kTxOk, kTxOk, kRxFail, M, {"UIS_Rx data fail"}, X}),
       "Zorbelt_SPITransfer"},
      {"gpio set: request", {kFailWrite}, GpioSet, Join({E, kTxFail, X}), "Zorbelt_SetGPIOConfig"},
      {"gpio get: request",
       {kFailWrite},
       GpioGet,
       Join({E, kTxFail, {"UIS_Tx fail"}}),
       "Zorbelt_GetGPIOConfig"},
      {"gpio get: reply",
       {kFailRead},
       GpioGet,
       Join({E, kTxOk, kRxFail, M, {"UIS_Rx  fail"}}),
       "Zorbelt_GetGPIOConfig"},
      {"gpio get: class",
       {sim::fault_wrong_class(0x8E)},
       GpioGet,
       Join({E, kTxOk, kRxOk, M, {"UIS_Rx  fail"}}),
       "Zorbelt_GetGPIOConfig"},
      {"gpio write: request", {kFailWrite}, GpioWrite, Join({E, kTxFail, X}), "Zorbelt_GPIOWrite"},
      {"gpio read: request",
       {kFailWrite},
       GpioRead,
       Join({E, kTxFail, {"UIS_Tx fail"}}),
       "Zorbelt_GPIORead"},
      {"gpio read: reply",
       {kFailRead},
       GpioRead,
       Join({E, kTxOk, kRxFail, M, {"UIS_Rx fail"}}),
       "Zorbelt_GPIORead"},
      {"gpio read: class",
       {sim::fault_wrong_class(0x8E)},
       GpioRead,
       Join({E, kTxOk, kRxOk, M, {"verify fail"}}),
       "Zorbelt_GPIORead"},
      {"trig set: request", {kFailWrite}, TrigSet, Join({E, kTxFail, X}), "Zorbelt_TrigSetConfig"},
      {"trig get: request",
       {kFailWrite},
       TrigGet,
       Join({E, kTxFail, {"UIS_Tx fail"}, X}),
       "Zorbelt_TrigGetConfig"},
      {"trig get: reply",
       {kFailRead},
       TrigGet,
       Join({E, kTxOk, kRxFail, M, {"UIS_Rx fail"}, X}),
       "Zorbelt_TrigGetConfig"},
      {"trig get: class",
       {sim::fault_wrong_class(0x85)},
       TrigGet,
       Join({E, kTxOk, kRxOk, M, {"UIS_Rx fail"}, X}),
       "Zorbelt_TrigGetConfig"},
      {"trig switch: request",
       {kFailWrite},
       TrigOn,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_EnableTrig"},
      {"fifo init: control", {kFailControl}, FifoInit, Join({E, X}), "Zorbelt_InitFIFO"},
      {"fifo left: control", {kFailControl}, FifoLeft, Join({E, X}), "Zorbelt_GetFIFOLeft"},
      {"fifo read: control", {kFailControl}, FifoRead, Join({E, X}), "Zorbelt_IntRead"},
      {"buffer read: header",
       {kFailWrite},
       BuffRead,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_BuffRead"},
      {"buffer read: data",
       {kFailRead},
       BuffRead,
       Join({E, kTxOk, kRxFail, M, {"UIS_Rx fail "}, X}),
       "Zorbelt_BuffRead"},
      {"buffer write: header",
       {kFailWrite},
       BuffWrite,
       Join({E, kTxFail, {"UIS_Tx Head fail "}, X}),
       "Zorbelt_BuffWrite"},
      {"buffer write: data",
       {kPassWrite, kFailWrite},
       BuffWrite,
       Join({E, kTxOk, kTxFail, M, {"UIS_Tx data fail "}, X}),
       "Zorbelt_BuffWrite"},
      {"version 1: control", {kFailControl}, Version1, Join({E, X}), "Zorbelt_GetVersion"},
      {"version 2: request",
       {kFailWrite},
       Version2,
       Join({E, kTxFail, {"UIS_Tx fail"}, X}),
       "Zorbelt_GetVersion"},
      {"version 2: reply",
       {kFailRead},
       Version2,
       Join({E, kTxOk, kRxFail, M, {"buff[0] = 0", "UIS_Rx fail"}, X}),
       "Zorbelt_GetVersion"},
      {"version 2: class 0x8E",
       {sim::fault_wrong_class(0x8E)},
       Version2,
       Join({E, kTxOk, kRxOk, M, {"buff[0] = 8E", "UIS_Rx fail"}, X}),
       "Zorbelt_GetVersion"},
      {"version 3: class 0x0F",
       {sim::fault_wrong_class(0x0F)},
       Version3,
       Join({E, kTxOk, kRxOk, M, {"buff[0] = F", "UIS_Rx fail"}, X}),
       "Zorbelt_GetVersion"},
      {"dfu: request",
       {kFailWrite},
       Dfu,
       Join({E, kTxFail, {"UIS_Tx fail "}, X}),
       "Zorbelt_DFUMode"},
  };
  return rows;
}

// For each row this checks the return value, the full trace, the untouched outputs and the number
// of requests, so a call that retries or carries on after a failure is caught.
TEST_F(Adapter, EveryFailureRowGivesZeroItsLinesAndNothingFurther) {
  for (const FailureRow& row : FailureTable()) {
    SetUp();
    for (const Fault& f : row.faults) Push({f});
    // Each write fault uses up one write, so {kPassWrite, kFailWrite} makes 2. A lone read fault
    // comes after a packet that went out with no fault of its own, which makes 1 + 1 = 2. The SPI
    // transfer that fails in its read phase has two writes ahead of it, so the count below makes
    // an exception of 3.
    const std::size_t requests_before_failure =
        row.faults.size() + (row.faults.back().match == FaultMatch::Read ? 1 : 0);
    EXPECT_EQ(row.call(index_, io), 0) << row.name;
    Lines want;
    // Turns the placeholders into real lines here because the table is static and does not know
    // the slot. An export whose exit line has another spelling, such as Zorbelt_SpiGetConfig,
    // supplies it as exit_tag.
    for (const std::string& line : row.lines) {
      want.push_back(line == "<"   ? In(row.tag)
                     : line == ">" ? Out(row.exit_tag ? row.exit_tag : row.tag)
                                   : line);
    }
    EXPECT_EQ(trace.Lines(), want) << row.name;
    // The delivered count of a FIFO read is the request's to fill, failed or not.
    if (row.tag == std::string("Zorbelt_IntRead")) io.word = 0xA4A4A4A4;
    EXPECT_TRUE(io.OutputsUntouched()) << row.name;
    // The failed step is the last request: nothing more goes to the pipe or the driver.
    EXPECT_EQ(Requests().size(),
              row.name == std::string("spi transfer: read phase") ? 3u : requests_before_failure)
        << row.name;
  }
}

// --- The success path of every export, line for line ----------------------------------------

struct SuccessRow {
  // Names the row in failure messages.
  const char* name;
  std::function<std::uint8_t(DeviceIndex, Buffers&)> call;
  // Not 1 for each export: the opens return the slot index, here 0, the serial number call returns
  // the slot's state, and the notify call returns 0.
  std::uint8_t result;
  Lines lines;
};

// Unlike the failure rows, these depend on each other: a close row leaves the slot closed for the
// open row after it. Adding or moving a row must keep the adapter open for the rows that use it.
TEST_F(Adapter, EverySuccessRowGivesItsResultAndItsWholeTrace) {
  // Copied out before the rows run, because the expected open lines are built in advance and the
  // close rows change the slot meanwhile.
  const std::string path = Devices().slots[index_].device_path;
  // Wraps the lines of the exchange in the entry and exit lines. It needs no capture, since In and
  // Out are static members of the fixture.
  auto frame = [](const char* tag, Lines middle, const char* exit_tag = nullptr) {
    return Join({{In(tag)}, middle, {Out(exit_tag ? exit_tag : tag)}});
  };
  // Both ways of opening write these two lines; the open by serial number writes the search lines
  // before them.
  const Lines opened = {"DEV_EXIST_UNOPENED " + path, "dev index = 0 opened !"};
  const Lines find = {"FindDevIndex++", "FindDevIndex--"};
  // In this order: the close rows are followed by the opens, and the switch to firmware update
  // comes last.
  const SuccessRow rows[] = {
      {"SPISetConfig", SpiSet, 1, frame("Zorbelt_SPISetConfig", kTxOk)},
      {"SPIGetConfig", SpiGet, 1,
       frame("Zorbelt_SPIGetConfig", Join({kTxOk, kRxOk}), "Zorbelt_SpiGetConfig")},
      {"SPITransfer", SpiTransfer, 1, frame("Zorbelt_SPITransfer", Join({kTxOk, kTxOk, kRxOk}))},
      {"SPIRead", SpiRead, 1, frame("Zorbelt_SPIRead", Join({kTxOk, kRxOk}))},
      {"SPIWrite", SpiWrite, 1, frame("Zorbelt_SPIWrite", Join({kTxOk, kTxOk}))},
      {"GPIOSetConfig", GpioSet, 1, frame("Zorbelt_SetGPIOConfig", kTxOk)},
      {"GPIOGetConfig", GpioGet, 1, frame("Zorbelt_GetGPIOConfig", Join({kTxOk, kRxOk}))},
      {"GPIOWrite", GpioWrite, 1, frame("Zorbelt_GPIOWrite", kTxOk)},
      {"GPIORead", GpioRead, 1, frame("Zorbelt_GPIORead", Join({kTxOk, kRxOk}))},
      {"TrigSetConfig", TrigSet, 1, frame("Zorbelt_TrigSetConfig", kTxOk)},
      {"TrigGetConfig", TrigGet, 1, frame("Zorbelt_TrigGetConfig", Join({kTxOk, kRxOk}))},
      {"EnableTrig", TrigOn, 1, frame("Zorbelt_EnableTrig", kTxOk)},
      {"InitFIFO", FifoInit, 1, frame("Zorbelt_InitFIFO", {})},
      {"GetFIFOLeft", FifoLeft, 1, frame("Zorbelt_GetFIFOLeft", {})},
      {"ReadFIFO", FifoRead, 1, frame("Zorbelt_IntRead", {})},
      {"BuffRead", BuffRead, 1, frame("Zorbelt_BuffRead", Join({kTxOk, kRxOk}))},
      {"BuffWrite", BuffWrite, 1, frame("Zorbelt_BuffWrite", Join({kTxOk, kTxOk}))},
      {"GetVersion 0",
       [](DeviceIndex i, Buffers& b) { return Zorbelt_GetVersion(i, 0, b.version); }, 1,
       frame("Zorbelt_GetVersion", {})},
      {"GetVersion 1", Version1, 1, frame("Zorbelt_GetVersion", {})},
      {"GetVersion 2", Version2, 1,
       frame("Zorbelt_GetVersion", Join({kTxOk, kRxOk, {"buff[0] = 8F"}}))},
      {"GetVersion 3", Version3, 1,
       frame("Zorbelt_GetVersion", Join({kTxOk, kRxOk, {"buff[0] = 8F"}}))},
      {"ResetDevice", [](DeviceIndex i, Buffers&) { return Zorbelt_ResetDevice(i); }, 1,
       frame("Zorbelt_ResetDevice", {})},
      {"GetSerialNo", [](DeviceIndex i, Buffers& b) { return Zorbelt_GetSerialNo(i, b.version); },
       DEV_EXIST_OPENED, frame("Zorbelt_GetSerialNo", {})},
      {"SetUSBNotify",
       [](DeviceIndex, Buffers&) { return Zorbelt_SetUSBNotify(1, nullptr); },
       0,
       {"Zorbelt_SetUSBNotify++", "Zorbelt_SetUSBNotify--"}},
      {"CloseDevice", [](DeviceIndex i, Buffers&) { return Zorbelt_CloseDevice(i); }, 1,
       frame("Zorbelt_CloseDevice", {})},
      {"OpenDevice", [](DeviceIndex, Buffers&) { return Zorbelt_OpenDevice(); }, 0,
       Join({{"Zorbelt_OpenDevice++"}, opened, {"Zorbelt_OpenDevice--"}})},
      {"CloseDeviceByNumber",
       [](DeviceIndex, Buffers&) { return Zorbelt_CloseDeviceByNumber(kSerial); }, 1,
       Join({{"Zorbelt_CloseDeviceByNumber++"}, find, {"Zorbelt_CloseDeviceByNumber--"}})},
      {"OpenDeviceByNumber",
       [](DeviceIndex, Buffers&) { return Zorbelt_OpenDeviceByNumber(kSerial); }, 0,
       Join({{"Zorbelt_OpenDeviceByNumber++"}, find, opened, {"Zorbelt_OpenDeviceByNumber--"}})},
      {"DFUMode", Dfu, 1, frame("Zorbelt_DFUMode", kTxOk)},
  };
  // SetUp is deliberately not called here: its reset needs an open slot, and the close rows leave
  // none. Fresh patterns and a new trace mark are enough.
  for (const SuccessRow& row : rows) {
    io.Fill();
    trace.Mark();
    EXPECT_EQ(row.call(index_, io), row.result) << row.name;
    EXPECT_EQ(trace.Lines(), row.lines) << row.name;
  }
  // Back from firmware update, with a handle on the adapter as it came back.
  ASSERT_TRUE(sim::bus_return_from_dfu(kSerial));
  // The slot still counts as open after the switch, so it is closed before the new open. Both are
  // assertions because the tests that follow use the same static index.
  ASSERT_EQ(Zorbelt_CloseDevice(index_), 1);
  ASSERT_EQ(Zorbelt_OpenDevice(), index_);
}

// --- What the firmware's answers give the caller ----------------------------------------------

TEST_F(Adapter, SpiSettingsTravelUnchangedAndShortRepliesReadAsZero) {
  SPIConfig sent;
  // Twelve different values, 0x30 to 0x3B, so a swapped or shifted byte in the record cannot go
  // unnoticed.
  for (int i = 0; i < 12; ++i) sent.bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  ASSERT_EQ(Zorbelt_SPISetConfig(index_, &sent), 1);
  SPIConfig got{};
  ASSERT_EQ(Zorbelt_SPIGetConfig(index_, &got), 1);
  EXPECT_EQ(std::memcmp(got.bytes, sent.bytes, 12), 0);
  Push({sim::fault_short(FaultMatch::Read, 5)});  // class and record bytes 0 to 3
  // A short reply to a settings request still succeeds, unlike a short data phase. Five bytes are
  // enough for the class byte and four bytes of the record.
  ASSERT_EQ(Zorbelt_SPIGetConfig(index_, &got), 1);
  EXPECT_EQ(std::memcmp(got.bytes, sent.bytes, 4), 0);
  // `got` held the full record from the call before, so zeros here prove that the missing bytes
  // were cleared and not just left alone.
  for (int i = 4; i < 12; ++i) EXPECT_EQ(got.bytes[i], 0) << i;
}

TEST_F(Adapter, GpioWordsTravelMostSignificantByteFirst) {
  ASSERT_EQ(Zorbelt_GPIOSetConfig(index_, 0x010203FF), 1);  // low byte: every line an output
  // The packet carries the word from byte 8 on, so its highest byte, 0x01, comes first there.
  EXPECT_EQ(sim::bus_requests(kSerial)[0].bytes[8], 0x01);
  std::uint32_t word = 0;
  ASSERT_EQ(Zorbelt_GPIOGetConfig(index_, &word), 1);
  EXPECT_EQ(word, 0x010203FFu);
  ASSERT_EQ(Zorbelt_GPIOWrite(index_, 0xA5, 0x5A), 1);
  std::uint8_t value = 0;
  ASSERT_EQ(Zorbelt_GPIORead(index_, &value), 1);
  EXPECT_EQ(value, 0xA5) << "output lines read back the first output byte";
  Push({sim::fault_short(FaultMatch::Read, 1)});
  ASSERT_EQ(Zorbelt_GPIORead(index_, &value), 1);
  // `value` was 0xA5 just before, so the 0 has been written by this call. The missing byte counts
  // as zero and the call succeeds.
  EXPECT_EQ(value, 0) << "a reply of the class byte alone";
  EXPECT_EQ(trace.Lines().back(), Out("Zorbelt_GPIORead"));
}

TEST_F(Adapter, TriggerRecordRoundTripAndCapturesThroughTheFifo) {
  TrigConfig sent;
  // The record has 56 bytes, which together with the 8-byte header fills the 64-byte packet
  // exactly.
  for (int i = 0; i < 56; ++i) sent.bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(Zorbelt_TrigSetConfig(index_, &sent), 1);
  TrigConfig got{};
  ASSERT_EQ(Zorbelt_TrigGetConfig(index_, &got), 1);
  EXPECT_EQ(std::memcmp(got.bytes, sent.bytes, 56), 0);

  // Empties the FIFO before the trigger is switched on, so that the counts below come from this
  // test's two events alone.
  ASSERT_EQ(Zorbelt_InitFIFO(index_), 1);
  ASSERT_EQ(Zorbelt_EnableTrig(index_, 1), 1);
  ASSERT_TRUE(sim::bus_trigger_event(kSerial));
  ASSERT_TRUE(sim::bus_trigger_event(kSerial));
  // A starting value that is neither expected count, so the check fails if the call stores
  // nothing.
  std::uint32_t left = 99;
  ASSERT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(left, 2 * sim::kCaptureSize);
  std::uint8_t captures[64];
  std::uint32_t delivered = 0;
  // Two captures make 32 bytes. Reading 20 takes the first capture of 16 bytes and 4 bytes of the
  // second, which leaves the 12 checked below; the FIFO is read by bytes, not by whole captures.
  ASSERT_EQ(Zorbelt_ReadFIFO(index_, captures, 20, &delivered), 1);
  EXPECT_EQ(delivered, 20u);
  // The first capture out has sequence number 0, so the FIFO delivers the oldest one first.
  EXPECT_EQ(sim::capture_decode(captures).seq, 0u);
  ASSERT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(left, 12u);
  ASSERT_EQ(Zorbelt_InitFIFO(index_), 1);
  ASSERT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(left, 0u) << "a count of 0 is stored too";
  ASSERT_EQ(Zorbelt_EnableTrig(index_, 0), 1);
  // With the trigger switched off the simulated adapter reports that the event captured nothing.
  EXPECT_FALSE(sim::bus_trigger_event(kSerial));
}

TEST_F(Adapter, ReadFifoOnASlotThatIsNotOpenMakesNoRequest) {
  // The test needs a slot that no adapter occupies. One adapter is plugged in and it has slot 0,
  // which leaves slot 1 free.
  ASSERT_EQ(SlotState(1), DEV_NOT_EXIST);
  std::uint32_t delivered = 7;
  std::uint8_t captures[16];
  EXPECT_EQ(Zorbelt_ReadFIFO(1, captures, 16, &delivered), 0);
  // The count keeps its old value because the call gives up before it makes a request; a request
  // that is made and fails may fill it.
  EXPECT_EQ(delivered, 7u);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(trace.Lines(), (Lines{"RAZ2ivu[1] Zorbelt_IntRead++", "RAZ2ivu[1] Zorbelt_IntRead--"}));
}

TEST_F(Adapter, BufferBlocksAndLengthZero) {
  ASSERT_EQ(Zorbelt_BuffWrite(index_, 0x3C5, io.out, 300, 500), 1);
  ASSERT_EQ(Zorbelt_BuffRead(index_, 0x3C5, io.in, 300, 500), 1);
  // Written and read back through the pipe at the same address, so both directions have to agree
  // on address and length.
  EXPECT_EQ(std::memcmp(io.in, io.out, 300), 0);
  // The read asked for 300 bytes, so index 300 is the first one that must still hold the fill
  // pattern.
  EXPECT_EQ(io.in[300], 0xEE) << "past the length";

  trace.Mark();
  test::ForgetRequests(kSerial);
  // A write of length 0 is complete once its header is sent, so it succeeds with a single request.
  // A read of length 0 still issues its read, gets 0 bytes and fails.
  EXPECT_EQ(Zorbelt_BuffWrite(index_, 0x10, io.out, 0, 500), 1);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Zorbelt_BuffRead(index_, 0x10, io.in, 0, 500), 0);
  // The zero-size message ends without a line break, so the exit line of UIS_Rx is glued to it and
  // both count as one line. There is no kMarked line, which is why the next read is still sent
  // without a reset in between.
  EXPECT_EQ(trace.Lines(), Join({{In("Zorbelt_BuffWrite")},
                                 kTxOk,
                                 {Out("Zorbelt_BuffWrite")},
                                 {In("Zorbelt_BuffRead")},
                                 kTxOk,
                                 {"UIS_Rx++", "dwRealSize equal to 0UIS_Rx--", "UIS_Rx fail ",
                                  Out("Zorbelt_BuffRead")}}));

  // A data read that delivers less fails; the bytes that came are in place, the rest reads zero.
  Push({sim::Fault{FaultMatch::Read, sim::Timing::Now, sim::kFaultLimitCount, 0, 0, 0, 10}});
  // Restores the pattern, so that the zeros after the tenth byte can only come from the failed
  // read.
  std::memset(io.in, 0xEE, sizeof io.in);
  ASSERT_EQ(Zorbelt_BuffRead(index_, 0x3C5, io.in, 300, 500), 0);
  EXPECT_EQ(std::memcmp(io.in, io.out, 10), 0);
  for (int i = 10; i < 300; ++i) ASSERT_EQ(io.in[i], 0) << i;
}

TEST_F(Adapter, SpiFlashJedecIdAndAProgrammedPage) {
  std::uint8_t id[3] = {};
  ASSERT_EQ(Zorbelt_SPIRead(index_, kJedec, 1, id, 3, 500), 1);
  // The flash answers the 0x9F command with three ID bytes; this is also the reference for the
  // later tests that compare an ID.
  EXPECT_EQ(id[0], 0xEF);
  EXPECT_EQ(id[1], 0x40);
  EXPECT_EQ(id[2], 0x18);

  const std::uint8_t write_enable[] = {0x06};
  // An opcode and a three-byte address, high byte first: 0x012300. Its low byte is 0, so the 256
  // bytes fill one flash page from the start and do not wrap round within it.
  const std::uint8_t program[] = {0x02, 0x01, 0x23, 0x00};
  const std::uint8_t read[] = {0x03, 0x01, 0x23, 0x00};
  const std::uint8_t status[] = {0x05};
  // SPI flash ignores a page program unless a write enable was sent just before it. The command
  // has no data phase, so a null data pointer with length 0 is accepted.
  ASSERT_EQ(Zorbelt_SPIWrite(index_, write_enable, 1, nullptr, 0, 500), 1);
  ASSERT_EQ(Zorbelt_SPIWrite(index_, program, 4, io.out, 256, 500), 1);
  // Starts as busy, so that the loop asks for the status at least once.
  std::uint8_t wip = 1;
  // Bit 0 of the status stays set while the page is being programmed, and a read of the page has
  // to wait until it clears. The limit of 100 tries keeps a flash that stays busy from hanging the
  // suite.
  for (int tries = 0; tries < 100 && (wip & 1); ++tries) {
    ASSERT_EQ(Zorbelt_SPIRead(index_, status, 1, &wip, 1, 500), 1);
  }
  EXPECT_EQ(wip & 1, 0);
  ASSERT_EQ(Zorbelt_SPIRead(index_, read, 4, io.in, 256, 500), 1);
  EXPECT_EQ(std::memcmp(io.in, io.out, 256), 0);

  // Full duplex: the ID comes back after the opcode's own byte time.
  const std::uint8_t exchange_out[4] = {0x9F, 0, 0, 0};
  std::uint8_t exchange_in[4] = {};
  ASSERT_EQ(Zorbelt_SPITransfer(index_, exchange_out, exchange_in, 4, 500), 1);
  // Byte 0 was clocked in while the opcode was going out and means nothing, so it is not checked.
  // The three ID bytes follow at 1, 2 and 3.
  EXPECT_EQ(exchange_in[1], 0xEF);
  EXPECT_EQ(exchange_in[3], 0x18);
}

TEST_F(Adapter, CommandBytesAreClampedTo56AndLength0ReadsFail) {
  std::uint8_t many[64];
  for (int i = 0; i < 64; ++i) many[i] = static_cast<std::uint8_t>(0xC0 + i);
  std::uint8_t out[4];
  // The result is not checked, because these bytes are no meaningful flash command. Only the
  // packet that was sent matters here.
  Zorbelt_SPIRead(index_, many, 64, out, 4, 100);
  const auto records = Requests();
  ASSERT_FALSE(records.empty());
  // Byte 2 holds the number of command bytes. The packet is 64 bytes with 8 of header, so 56 is
  // all that fits and the last 8 of the 64 given are dropped.
  EXPECT_EQ(records[0].bytes[2], 56);
  EXPECT_EQ(std::memcmp(&records[0].bytes[8], many, 56), 0);

  trace.Mark();
  // With a command length of 0 the null pointer is allowed; the call fails because its read brings
  // no data.
  EXPECT_EQ(Zorbelt_SPIRead(index_, nullptr, 0, out, 0, 100), 0);
  EXPECT_EQ(Zorbelt_SPITransfer(index_, nullptr, out, 0, 100), 0);
  // The transfer writes two UIS_Tx pairs even at length 0, since its write phase is still carried
  // out; just the read phase fails. As with the buffer read, a zero-length failure does not mark
  // the pipe as out of step.
  EXPECT_EQ(trace.Lines(),
            Join({{In("Zorbelt_SPIRead")},
                  kTxOk,
                  {"UIS_Rx++", "dwRealSize equal to 0UIS_Rx--"},
                  {"UIS_Rx data fail", Out("Zorbelt_SPIRead"), In("Zorbelt_SPITransfer")},
                  kTxOk,
                  kTxOk,
                  {"UIS_Rx++", "dwRealSize equal to 0UIS_Rx--"},
                  {"UIS_Rx data fail", Out("Zorbelt_SPITransfer")}}));
}

TEST_F(Adapter, VersionsOfDriverAndFirmwareFillExactly50Bytes) {
  for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
    // Larger than the 50 bytes a version takes, so that a write past the end lands in memory the
    // test can check.
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    ASSERT_EQ(Zorbelt_GetVersion(index_, type, buffer), 1) << int{type};
    EXPECT_EQ(buffer[50], 0x7E) << int{type} << ": byte 50 is not the version's";
    // Guards against a call that returns success and leaves the buffer as it was.
    EXPECT_NE(std::memcmp(buffer, std::string(50, 0x7E).data(), 50), 0) << int{type};
  }
  char buffer[64];
  ASSERT_EQ(Zorbelt_GetVersion(index_, 2, buffer), 1);
  const auto lines = trace.Lines();
  // The reply repeats the class byte of the request, 0x8F, and the library traces it in
  // hexadecimal.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "buff[0] = 8F"), lines.end());
}

// A driver that answers the version request with fewer bytes than the record, none, or a count
// larger than the room it was given: the caller gets what the driver gave, then zeros, and
// never more than 50 bytes; none is no record.
TEST_F(Adapter, TheDriverVersionIsWhatTheDriverGaveThenZeros) {
  struct Row {
    std::uint32_t count;  // what the driver reports, after writing min(count, 50) bytes of 0x3C
    std::uint8_t result;
  };
  // Static so that the lambda below can read it without a capture; the loop sets it anew before
  // each call.
  static std::uint32_t reported = 0;
  const host::DriverAnswers odd{nullptr,
                                [](sim::AdapterState&, const sim::Fate& fate, std::uint8_t* buffer,
                                   std::uint32_t length, sim::Completion& c, void*) {
                                  // Changes only control requests that succeeded, so other traffic
                                  // and real errors pass through as they are.
                                  if (fate.kind != RequestKind::Control || c.error != 0) return;
                                  // Writes no more than the buffer holds, even when the count
                                  // reported on the next line is larger. With 60 reported, 50
                                  // bytes are written.
                                  std::memset(buffer, 0x3C, reported < length ? reported : length);
                                  c.count = reported;
                                },
                                nullptr};
  for (const Row row : {Row{6, 1}, Row{49, 1}, Row{50, 1}, Row{60, 1}, Row{0, 0}}) {
    reported = row.count;
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    // Installed for this one call and removed before the first assertion: `odd` is a local, and an
    // early return must not leave a pointer to it behind.
    host::set_driver_answers(&odd);
    const std::uint8_t result = Zorbelt_GetVersion(index_, 1, buffer);
    host::set_driver_answers(nullptr);
    ASSERT_EQ(result, row.result) << row.count << " bytes";
    const std::uint32_t given = row.count < 50 ? row.count : 50;
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
      // For a count of 6, bytes 0 to 5 are 0x3C, 6 to 49 are zero and 50 to 63 keep 0x7E. For a
      // count of 0 the call fails and the whole buffer keeps 0x7E.
      const char expected = result == 0 || i >= 50 ? 0x7E : i < given ? 0x3C : 0;
      ASSERT_EQ(buffer[i], expected) << row.count << " bytes: byte " << i;
    }
  }
}

// --- After a failed exchange ------------------------------------------------------------------

// A reply that comes after its read gave up stays on the pipe; the next call must not take it.
TEST_F(Adapter, ALateGpioReplyIsNeverTakenByALaterCall) {
  ASSERT_EQ(Zorbelt_GPIOSetConfig(index_, 0xFF), 1);  // every line an output
  ASSERT_EQ(Zorbelt_GPIOWrite(index_, 0xA5, 0x5A), 1);
  // The read waits 100 ms, as the command table shows, so a reply held back for 250 arrives after
  // the call has given up.
  Push({sim::fault_late_reply(250)});
  std::uint8_t value = 0x77;
  EXPECT_EQ(Zorbelt_GPIORead(index_, &value), 0);
  EXPECT_EQ(value, 0x77);

  test::ForgetRequests(kSerial);
  trace.Mark();
  std::uint32_t word = 0x12345678;
  // Both calls expect the same class byte, so the class check alone could not tell the late reply
  // from the right one. What protects the caller is that nothing is sent or read at all.
  EXPECT_EQ(Zorbelt_GPIOGetConfig(index_, &word), 0) << "took the read's reply";
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(Zorbelt_GPIORead(index_, &value), 0);
  EXPECT_EQ(value, 0x77);
  EXPECT_TRUE(Requests().empty()) << "sent on a pipe out of step";
  // A refused call writes its exit line, also for the GPIO exports whose other failures end
  // without one.
  EXPECT_EQ(trace.Lines(),
            (Lines{In("Zorbelt_GetGPIOConfig"), kRefused, Out("Zorbelt_GetGPIOConfig"),
                   In("Zorbelt_GPIORead"), kRefused, Out("Zorbelt_GPIORead")}));

  // The driver's own requests go on; the reset brings the pipe back.
  std::uint32_t left = 99;
  // These three are control requests and do not use the pipe, so the out-of-step state does not
  // stop them.
  EXPECT_EQ(Zorbelt_InitFIFO(index_), 1);
  EXPECT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(Zorbelt_GetVersion(index_, 1, io.version), 1);
  trace.Mark();
  ASSERT_EQ(Zorbelt_ResetDevice(index_), 1);
  // The middle line appears because the slot was out of step; a reset of a slot in step writes
  // only its entry and exit lines, as the success table shows.
  EXPECT_EQ(trace.Lines(), (Lines{In("Zorbelt_ResetDevice"), "back in step with the adapter",
                                  Out("Zorbelt_ResetDevice")}));
  ASSERT_EQ(Zorbelt_GPIOGetConfig(index_, &word), 1);
  // The settings made at the start of the test are still there: the reset clears the pipe, not the
  // adapter's configuration.
  EXPECT_EQ(word, 0xFFu);
  ASSERT_EQ(Zorbelt_GPIORead(index_, &value), 1);
  EXPECT_EQ(value, 0xA5);
}

TEST_F(Adapter, ATimedOutSpiGetConfigLeavesNoStaleBytesForSpiRead) {
  SPIConfig sent;
  for (int i = 0; i < 12; ++i) sent.bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  ASSERT_EQ(Zorbelt_SPISetConfig(index_, &sent), 1);
  // Leaves a 64-byte settings reply to arrive later. SPI data carries no class byte, so a read
  // that took it would hand settings to the caller as flash data.
  Push({sim::fault_late_reply(250)});
  EXPECT_EQ(Zorbelt_SPIGetConfig(index_, &io.spi), 0);

  test::ForgetRequests(kSerial);
  std::uint8_t id[3] = {0x11, 0x22, 0x33};
  // The wait of 500 is longer than the delay of 250, so if the read were sent, it would still be
  // waiting when the stale reply came in.
  EXPECT_EQ(Zorbelt_SPIRead(index_, kJedec, 1, id, 3, 500), 0) << "read the stale reply";
  EXPECT_EQ(id[0], 0x11) << "refused before anything moved: the buffer is untouched";
  EXPECT_TRUE(Requests().empty());

  ASSERT_EQ(Zorbelt_ResetDevice(index_), 1);
  ASSERT_EQ(Zorbelt_SPIRead(index_, kJedec, 1, id, 3, 500), 1);
  EXPECT_EQ(id[0], 0xEF);
  EXPECT_EQ(id[1], 0x40);
  EXPECT_EQ(id[2], 0x18);
}

// Both ways back, a reset and a close with a new open, leave the adapter taking the next
// command as a command: the adapter still waits for the rest of the data until its pipe is reset.
TEST_F(Adapter, ACommandAfterATimedOutDataPhaseIsNeverTakenAsData) {
  // Each way back runs through the same steps, so a difference between reset and reopen would show
  // under the name of the way.
  struct Way {
    const char* name;
    std::uint8_t output;  // a value the previous way left not
    std::function<void(DeviceIndex)> back;
  };
  const Way ways[] = {
      {"reset", 0xA5, [](DeviceIndex i) { ASSERT_EQ(Zorbelt_ResetDevice(i), 1); }},
      {"reopen", 0x3B,
       [](DeviceIndex i) {
         ASSERT_EQ(Zorbelt_CloseDevice(i), 1);
         ASSERT_EQ(Zorbelt_OpenDevice(), i);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::uint8_t before[64];
    // Placed in the adapter's buffer directly, without the pipe, as the content that must survive
    // the broken write.
    std::memset(before, 0x3C, sizeof before);
    sim::with_adapter(kSerial,
                      [&](sim::AdapterState& s) { sim::buffer_load(s, 0x100, before, 64); });
    // The header goes through and the data write does not complete, so the adapter is left
    // expecting 300 bytes at 0x100 when the call gives up after 50 ms.
    Push({kPassWrite, sim::fault_never(FaultMatch::Write)});
    EXPECT_EQ(Zorbelt_BuffWrite(index_, 0x100, io.out, 300, 50), 0);

    test::ForgetRequests(kSerial);
    EXPECT_EQ(Zorbelt_GPIOWrite(index_, way.output, 0x5A), 0)
        << "the adapter took the packet as data";
    EXPECT_TRUE(Requests().empty());

    // Until this step the library holds commands back. After it the adapter has to treat the next
    // 64-byte packet as a command again.
    way.back(index_);
    ASSERT_EQ(Zorbelt_GPIOWrite(index_, way.output, 0x5A), 1);
    std::uint8_t after[64];
    sim::with_adapter(kSerial, [&](sim::AdapterState& s) {
      sim::buffer_peek(s, 0x100, after, 64);
      // The two checks complement each other: the output shows that the command was carried out,
      // and the unchanged 64 bytes at 0x100 show that the packet did not end up there as the
      // awaited data.
      EXPECT_EQ(sim::gpio_output(s, 0), way.output) << "taken as a command";
    });
    EXPECT_EQ(std::memcmp(after, before, 64), 0) << "the buffer took a command";
  }
}

// The system reports success for a write that moved less than asked: the adapter still waits
// for the rest, so the call fails and nothing more goes out until a reset.
TEST_F(Adapter, ADataWriteThatMovesLessThanAskedFails) {
  // The two exports differ in their final message, which has a trailing space for the buffer write
  // and none for the SPI write, so each case brings its own text.
  struct Case {
    const char* name;
    Call call;
    const char* tag;
    const char* data_fail;
    std::uint32_t moved;
  };
  const Call buff = [](DeviceIndex i, Buffers& b) {
    return Zorbelt_BuffWrite(i, 0x200, b.out, 300, 100);
  };
  const Call spi = [](DeviceIndex i, Buffers& b) {
    return Zorbelt_SPIWrite(i, kJedec, 1, b.out, 300, 100);
  };
  const Case cases[] = {
      {"buffer, 0 of 300", buff, "Zorbelt_BuffWrite", "UIS_Tx data fail ", 0},
      {"buffer, 1 of 300", buff, "Zorbelt_BuffWrite", "UIS_Tx data fail ", 1},
      {"spi, 0 of 300", spi, "Zorbelt_SPIWrite", "UIS_Tx data fail", 0},
      {"spi, 1 of 300", spi, "Zorbelt_SPIWrite", "UIS_Tx data fail", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    // The first fault uses up the header's write, so the short count applies to the data. A count
    // of 0 is covered as well as 1, since both come with a success from the system.
    Push({kPassWrite, sim::fault_short(FaultMatch::Write, c.moved)});
    EXPECT_EQ(c.call(index_, io), 0) << c.name;
    // For 1 byte moved the message reads "wTxSize=1 of 300". It stands inside the UIS_Tx pair, and
    // the mark follows once that pair is closed.
    EXPECT_EQ(trace.Lines(),
              Join({{In(c.tag)},
                    kTxOk,
                    {"UIS_Tx++", "WriteFile short: wTxSize=" + std::to_string(c.moved) + " of 300",
                     "UIS_Tx--", kMarked, c.data_fail, Out(c.tag)}}))
        << c.name;
    test::ForgetRequests(kSerial);
    // A harmless command used as a probe: it has no faults left to meet, so its failure without a
    // request shows that the slot refuses to send.
    EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0) << c.name;
    EXPECT_TRUE(Requests().empty()) << c.name;
  }
}

// A data phase that brings fewer bytes than asked fails: the caller's data is not whole, and the
// rest may still come as the answer to a later request, so nothing more goes out until a reset.
// The bytes that did come are at the start of the buffer, zeros after them.
TEST_F(Adapter, ADataReadThatBringsLessThanAskedFails) {
  // The expected content differs by source, so a case states how many of its first bytes can be
  // predicted and leaves the others unchecked.
  struct Case {
    const char* name;
    Call call;
    std::vector<Fault> before;  // the phases ahead of the read
    Lines ahead;                // and their lines
    const char* tag;
    const char* data_fail;
    const std::uint8_t* first;  // what the first bytes that come hold
    int known;                  // how many of them that says
  };
  // The buffer holds the test's pattern; the chip answers its JEDEC ID first.
  ASSERT_EQ(Zorbelt_BuffWrite(index_, 0x200, io.out, 300, 100), 1);
  // The SPI read asks for 300 bytes after the ID command; the first three answers are known and
  // the test makes no claim about what follows them.
  const std::uint8_t id[] = {0xEF, 0x40, 0x18};
  const Call buff = [](DeviceIndex i, Buffers& b) {
    return Zorbelt_BuffRead(i, 0x200, b.in, 300, 100);
  };
  const Call spi = [](DeviceIndex i, Buffers& b) {
    return Zorbelt_SPIRead(i, kJedec, 1, b.in, 300, 100);
  };
  const Call transfer = [](DeviceIndex i, Buffers& b) {
    return Zorbelt_SPITransfer(i, b.out, b.in, 300, 100);
  };
  // The transfer has a write phase before its read, hence two passes and two kTxOk pieces. It
  // sends the test pattern, for which no answer is predicted, so its known count is 0 and just the
  // zeros at the end are checked.
  const Case cases[] = {
      {"buffer read", buff, {kPassWrite}, kTxOk, "Zorbelt_BuffRead", "UIS_Rx fail ", io.out, 100},
      {"spi read", spi, {kPassWrite}, kTxOk, "Zorbelt_SPIRead", "UIS_Rx data fail", id, 3},
      {"spi transfer",
       transfer,
       {kPassWrite, kPassWrite},
       Join({kTxOk, kTxOk}),
       "Zorbelt_SPITransfer",
       "UIS_Rx data fail",
       nullptr,
       0},
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<Fault> faults = c.before;
    // Added last, behind the write passes: the read is then the phase that comes up short, with
    // 100 of 300 bytes.
    faults.push_back(sim::fault_short(FaultMatch::Read, 100));
    for (const Fault& f : faults) Push({f});
    EXPECT_EQ(c.call(index_, io), 0) << c.name;
    // Read right after the call, because later system calls may overwrite the thread's last error.
    // The code tells a short delivery from an error reported by the driver.
    EXPECT_EQ(GetLastError(), ZORBELT_ERROR_SHORT_DATA) << c.name;
    // Here the short message follows the closing line of UIS_Rx, while for a write it stands
    // before the closing line of UIS_Tx.
    EXPECT_EQ(trace.Lines(), Join({{In(c.tag)},
                                   c.ahead,
                                   {"UIS_Rx++", "UIS_Rx--", "ReadFile short: dwRealSize=100 of 300",
                                    kMarked, c.data_fail, Out(c.tag)}}))
        << c.name;
    for (int i = 0; i < c.known; ++i) ASSERT_EQ(io.in[i], c.first[i]) << c.name << " byte " << i;
    // SetUp filled `in` with 0xEE, so these zeros were written by the call. Bytes 100 to 299 are
    // the part that did not come.
    for (int i = 100; i < 300; ++i) ASSERT_EQ(io.in[i], 0) << c.name << " byte " << i;
    test::ForgetRequests(kSerial);
    EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0) << c.name;
    EXPECT_TRUE(Requests().empty()) << c.name;
  }
}

// Which failures leave the pipe out of step: any after the request went out, and a request whose
// write may have reached the driver. A write refused at once sent nothing, so the next call goes.
TEST_F(Adapter, OnlyAFailureThatMayHaveMovedSomethingLeavesThePipeOutOfStep) {
  // The faults decide how far the exchange gets, and the flag says whether the slot must refuse
  // the next command.
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Call call;
    bool out_of_step;
  };
  // What counts is whether anything may have gone out. A first write refused at once leaves the
  // pipe usable, but the same refusal in a transfer's second write does not, as its packet has
  // already been sent. A control request does not use the pipe, so its failure has no effect on
  // it.
  const Case cases[] = {
      {"request refused at once", {kFailWrite}, GpioRead, false},
      {"data phase request refused at once", {kFailWrite}, BuffWrite, false},
      {"request timed out", {sim::fault_never(FaultMatch::Write)}, GpioWrite, true},
      {"request pended, then failed",
       {sim::fault_pend_then_fail(FaultMatch::Write, 10, 31)},
       TrigSet,
       true},
      {"reply failed at once", {kFailRead}, TrigGet, true},
      {"reply of another class", {sim::fault_wrong_class(0x85)}, Version2, true},
      {"data read failed at once", {kFailRead}, BuffRead, true},
      {"data read timed out", {sim::fault_never(FaultMatch::Read)}, SpiRead, true},
      {"exchange's write phase refused at once", {kPassWrite, kFailWrite}, SpiTransfer, true},
      {"control request failed", {kFailControl}, FifoLeft, false},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const Fault& f : c.faults) Push({f});
    EXPECT_EQ(c.call(index_, io), 0) << c.name;
    const Lines lines = trace.Lines();
    // Counted, not just searched for: a failure must write the mark once, and a harmless one must
    // not write it at all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kMarked), c.out_of_step ? 1 : 0) << c.name;
    // Without this, a fault that the call did not use up could hit the probe below and look like a
    // refusal.
    sim::bus_clear_faults(kSerial);
    // The probe succeeds on a pipe in step and is refused on one that is not, so it checks the
    // state itself and not just the trace line.
    EXPECT_EQ(Zorbelt_GPIOSetConfig(index_, 0), c.out_of_step ? 0 : 1) << c.name;
  }
}

// Nothing resets the pipe within this test, so the success at the end is owed to the close and the
// open alone.
TEST_F(Adapter, AReopenStartsThePipeAfresh) {
  Push({sim::fault_never(FaultMatch::Write)});
  EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0);
  // Only one fault was queued and the first call met it. This second failure is the refusal.
  EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0);
  ASSERT_EQ(Zorbelt_CloseDevice(index_), 1);
  ASSERT_EQ(Zorbelt_OpenDevice(), index_);
  // Cleared after the reopen, so that the count of 1 below covers the final write and nothing from
  // opening the adapter.
  test::ForgetRequests(kSerial);
  EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 1);
  EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace zorbelt
