// The command table of the adapter exports: the request each export sends, its bytes, the
// time-outs of request, reply and data, and the shapes of its phases; the driver's requests; and
// an index outside the table, which makes no request.
#include "adapter_exports.h"

namespace zorbelt {
namespace {

using namespace adapter_exports;

// Runs the calls of two tables through the exports and compares the requests recorded for each
// with what its row expects. A CommandRow pairs a call with some bytes of its first request and
// one Phase per request; a DriverRow stands for a call that makes a single control request. The
// first test walks the command rows with every request slowed down, the second walks the driver
// rows, and the third runs both tables again with indexes that must lead to no request. The rows
// of a test share one fixture object, so each loop pass begins with its own SetUp().
struct Phase {
  RequestKind kind;
  std::uint32_t length;
  std::uint32_t timeout_ms;
  // Only Out and In name caller memory. The test compares Packet, and equally the default None,
  // with the address of the call's first request.
  enum Buffer { None, Out, In, Packet } buffer = None;  // whose memory the phase used
};

struct CommandRow {
  const char* name;
  Call call;
  // Keyed by byte offset, and only the offsets listed are compared. The SPIWrite row, for one,
  // says nothing of byte 3.
  std::map<int, std::uint8_t> request;  // bytes of the first (written) request
  // One entry per request, in the order sent. The count is checked too, so a call of length 0 with
  // a single entry proves that no data phase followed.
  std::vector<Phase> phases;
};

// Lengths stand low byte first from byte 4: 300 is 0x012C, so bytes 4 and 5 are 0x2C and 0x01.
// Values from byte 8 on stand high byte first: buffer address 0x3C5 gives 0x03, 0xC5, and the GPIO
// word 0x11223344 gives 0x11, 0x22, 0x33, 0x44. The caller's time-out covers both request and data
// in the SPI read, write and transfer rows, but only the data in the buffer rows, whose request
// has 100 ms.
const std::vector<CommandRow>& CommandTable() {
  using P = Phase;
  constexpr auto W = RequestKind::Write;
  constexpr auto R = RequestKind::Read;
  // Must stay a compile-time constant: the lambdas below use it without capturing it.
  constexpr std::uint32_t T = kCallerTimeout;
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

TEST_F(Adapter, CommandTableRequestsTimeOutsAndShapes) {
  for (const CommandRow& row : CommandTable()) {
    // GoogleTest calls SetUp() once per test, not per row. The request count and records[0] below
    // must belong to this row alone.
    SetUp();
    // Every request pends for a while, so that each one's wait (and its time-out) is on record.
    for (std::size_t i = 0; i < row.phases.size(); ++i)
      Push({sim::fault_pend(FaultMatch::Any, 30)});
    EXPECT_EQ(row.call(index_, io), 1) << row.name;
    const auto records = Requests();
    // An assertion that stops the test, because the loops below index records and row.phases side
    // by side. Rows after a mismatch are not run.
    ASSERT_EQ(records.size(), row.phases.size()) << row.name;
    for (const auto& [offset, value] : row.request) {
      EXPECT_EQ(records[0].bytes[offset], value) << row.name << ", request byte " << offset;
    }
    // A reply phase marked Packet must land at this same address, so the reply overwrites the
    // request's packet. For the first request itself the comparison holds trivially.
    const std::uintptr_t packet_addr = records[0].buf_addr;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Phase& want = row.phases[i];
      const RequestRecord& got = records[i];
      EXPECT_EQ(got.kind, want.kind) << row.name << ", phase " << i;
      EXPECT_EQ(got.length, want.length) << row.name << ", phase " << i;
      EXPECT_TRUE(got.timeout_known) << row.name << ", phase " << i;
      EXPECT_EQ(got.timeout_ms, want.timeout_ms) << row.name << ", phase " << i;
      // Compares addresses, not contents, so data passed through an intermediate copy would fail.
      // For SPITransfer, phase 1 must use io.out itself and phase 2 io.in itself.
      const std::uintptr_t buffer =
          want.buffer == Phase::Out  ? reinterpret_cast<std::uintptr_t>(io.out)
          : want.buffer == Phase::In ? reinterpret_cast<std::uintptr_t>(io.in)
                                     : packet_addr;
      EXPECT_EQ(got.buf_addr, buffer) << row.name << ", phase " << i << ": not the caller's memory";
    }
  }
}

struct DriverRow {
  // The name written to the trace, which can differ from the export called: Zorbelt_ReadFIFO is
  // traced as Zorbelt_IntRead.
  const char* tag;
  Call call;
  std::uint32_t code;
  // Compared with the length of the recorded request: 200 for the FIFO read of 200 bytes, and 0
  // for Zorbelt_GetFIFOLeft although it takes a pointer for its result.
  std::uint32_t out_size;
};

// Zorbelt_GetVersion belongs to both tables: type 1 is a control request to the driver, while
// types 2 and 3 are packets in the command table.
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

TEST_F(Adapter, DriverRequestsOfTheFifoAndTheDriverVersion) {
  for (const auto& row : kDriverRows) {
    SetUp();
    EXPECT_EQ(row.call(index_, io), 1) << row.tag;
    const auto records = Requests();
    ASSERT_EQ(records.size(), 1u) << row.tag;
    EXPECT_EQ(records[0].kind, RequestKind::Control) << row.tag;
    EXPECT_EQ(records[0].code, row.code) << row.tag;
    EXPECT_EQ(records[0].length, row.out_size) << row.tag;
    // Compares the whole trace, so a line beyond the entry and exit pair fails as well.
    EXPECT_EQ(trace.Lines(), (Lines{In(row.tag), Out(row.tag)})) << row.tag;
  }
}

// Reuses both tables, so a row added to either is covered here too. Each call must return 0, send
// nothing, leave the outputs as they were and still trace its entry and exit.
TEST_F(Adapter, IndexOutsideTheTableMakesNoRequest) {
  for (const CommandRow& row : CommandTable()) {
    SetUp();
    EXPECT_EQ(row.call(200, io), 0) << row.name;
    EXPECT_TRUE(Requests().empty()) << row.name;
    EXPECT_TRUE(io.OutputsUntouched()) << row.name;
    const Lines lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u) << row.name;
    // rfind with position 0 is a starts-with test. Row names carry extra words, such as "SPIWrite
    // of length 0: no data phase", so only the prefix and the closing "--" can be compared; the
    // driver rows below have exact tags and compare whole lines.
    EXPECT_EQ(lines[0].rfind("RAZ2ivu[200] ", 0), 0u) << row.name;
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "--") << row.name;
  }
  for (const DriverRow& row : kDriverRows) {
    SetUp();
    EXPECT_EQ(row.call(255, io), 0) << row.tag;
    EXPECT_TRUE(Requests().empty()) << row.tag;
    EXPECT_TRUE(io.OutputsUntouched()) << row.tag;
    EXPECT_EQ(trace.Lines(), (Lines{"RAZ2ivu[255] " + std::string(row.tag) + "++",
                                    "RAZ2ivu[255] " + std::string(row.tag) + "--"}));
  }
}

}  // namespace
}  // namespace zorbelt
