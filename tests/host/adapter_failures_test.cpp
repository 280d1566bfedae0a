// The failure tables of the adapter exports: every way a request, a reply or a data phase can
// fail gives 0, its lines word for word, and nothing further.
#include "adapter_exports.h"

namespace zorbelt {
namespace {

using namespace adapter_exports;

// One row drives one failing call from injection to checks: its faults are queued on a fixture set
// up for that row, its call runs, and the return value, the trace, the output buffers and the
// number of requests are compared with what the row predicts. The table holds only data, so a new
// failure case needs a new row, and the test loop changes only when a row breaks the general rule
// for request counts or outputs.
struct FailureRow {
  // More than a label for messages: the test looks up "spi transfer: read phase" by this text to
  // expect another request count, so renaming that row breaks its check.
  const char* name;
  // Queued in this order, and never empty, because the test reads the last element to work out the
  // request count. A leading kPassWrite lets the request through so that the following kFailWrite
  // hits the data phase.
  std::vector<Fault> faults;
  Call call;
  Lines lines;  // "<" and ">" stand for the entry and exit lines of `tag`, `exit_tag`
  // Also a key: the row tagged "Zorbelt_IntRead" gets its word put back before the outputs are
  // checked.
  const char* tag;
  const char* exit_tag = nullptr;  // when it differs from the entry's
};

const std::vector<FailureRow>& FailureTable() {
  // M stands where the pipe is marked out of step. It appears in rows that fail after a request
  // has gone out, and is absent where the first write is refused or a control request fails, since
  // nothing was moved then.
  const Lines E = {"<"}, X = {">"}, M = {kMarked};
  // Built once, on the first call, and kept for the whole run, so the returned reference stays
  // valid. The texts are compared exactly: trailing and double spaces, as in "UIS_Tx fail " and
  // "UIS_Rx  fail", count. The failing GPIO get and read rows have no X because no exit line is
  // expected there.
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

TEST_F(Adapter, EveryFailureRowGivesZeroItsLinesAndNothingFurther) {
  for (const FailureRow& row : FailureTable()) {
    // Repeated for each row, since a row that marks the pipe would otherwise have the next row's
    // call refused before it reached its own fault.
    SetUp();
    for (const Fault& f : row.faults) Push({f});
    // Each fault accounts for one request, but a read fault is queued without one for the write
    // ahead of it, hence the extra one. For example, {kFailWrite} gives 1, {kPassWrite,
    // kFailWrite} gives 2, and {kFailRead} gives 1 + 1 = 2. The SPI transfer's read phase has two
    // writes ahead of it, so its 3 is set by hand below.
    const std::size_t requests_before_failure =
        row.faults.size() + (row.faults.back().match == FaultMatch::Read ? 1 : 0);
    EXPECT_EQ(row.call(index_, io), 0) << row.name;
    Lines want;
    for (const std::string& line : row.lines) {
      // Only a line that is exactly "<" or ">" is replaced; other lines pass unchanged. For "spi
      // get: request" the entry line carries Zorbelt_SPIGetConfig and the exit line
      // Zorbelt_SpiGetConfig, while a row without exit_tag uses tag for both.
      want.push_back(line == "<"   ? In(row.tag)
                     : line == ">" ? Out(row.exit_tag ? row.exit_tag : row.tag)
                                   : line);
    }
    // The whole trace must match, so an extra, missing or reordered line fails the row; the loop
    // still goes on to the remaining rows.
    EXPECT_EQ(trace.Lines(), want) << row.name;
    // The delivered count of a FIFO read is the request's to fill, failed or not.
    if (row.tag == std::string("Zorbelt_IntRead")) io.word = 0xA4A4A4A4;
    // Covers the outputs as a group, so on the FIFO read row the others are still checked once the
    // word is put back.
    EXPECT_TRUE(io.OutputsUntouched()) << row.name;
    // The failed step is the last request: nothing more goes to the pipe or the driver.
    EXPECT_EQ(Requests().size(),
              row.name == std::string("spi transfer: read phase") ? 3u : requests_before_failure)
        << row.name;
  }
}

}  // namespace
}  // namespace zorbelt
