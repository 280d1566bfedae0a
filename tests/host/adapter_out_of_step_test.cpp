// After a failed exchange: a late reply or a data phase still due is never taken by a later call,
// a failure that may have moved something leaves the pipe out of step, and a reopen or a reset
// brings it back.
#include "adapter_exports.h"

namespace zorbelt {
namespace {

using namespace adapter_exports;

// A reply that comes after its read gave up stays on the pipe; the next call must not take it.
TEST_F(Adapter, ALateGpioReplyIsNeverTakenByALaterCall) {
  ASSERT_EQ(Zorbelt_GPIOSetConfig(index_, 0xFF), 1);  // every line an output
  ASSERT_EQ(Zorbelt_GPIOWrite(index_, 0xA5, 0x5A), 1);
  Push({sim::fault_reply_after_give_up()});
  std::uint8_t value = 0x77;
  EXPECT_EQ(Zorbelt_GPIORead(index_, &value), 0);
  EXPECT_EQ(value, 0x77);

  test::ForgetRequests(kSerial);
  trace.Mark();
  std::uint32_t word = 0x12345678;
  EXPECT_EQ(Zorbelt_GPIOGetConfig(index_, &word), 0) << "took the read's reply";
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(Zorbelt_GPIORead(index_, &value), 0);
  EXPECT_EQ(value, 0x77);
  EXPECT_TRUE(Requests().empty()) << "sent on a pipe out of step";
  EXPECT_EQ(trace.Lines(),
            (Lines{In("Zorbelt_GetGPIOConfig"), kRefused, Out("Zorbelt_GetGPIOConfig"),
                   In("Zorbelt_GPIORead"), kRefused, Out("Zorbelt_GPIORead")}));

  // The driver's own requests go on; the reset brings the pipe back.
  std::uint32_t left = 99;
  EXPECT_EQ(Zorbelt_InitFIFO(index_), 1);
  EXPECT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(Zorbelt_GetVersion(index_, 1, io.version), 1);
  trace.Mark();
  ASSERT_EQ(Zorbelt_ResetDevice(index_), 1);
  EXPECT_EQ(trace.Lines(), (Lines{In("Zorbelt_ResetDevice"), "back in step with the adapter",
                                  Out("Zorbelt_ResetDevice")}));
  ASSERT_EQ(Zorbelt_GPIOGetConfig(index_, &word), 1);
  EXPECT_EQ(word, 0xFFu);
  ASSERT_EQ(Zorbelt_GPIORead(index_, &value), 1);
  EXPECT_EQ(value, 0xA5);
}

TEST_F(Adapter, ATimedOutSpiGetConfigLeavesNoStaleBytesForSpiRead) {
  SPIConfig sent;
  for (int i = 0; i < 12; ++i) sent.bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  ASSERT_EQ(Zorbelt_SPISetConfig(index_, &sent), 1);
  Push({sim::fault_reply_after_give_up()});
  EXPECT_EQ(Zorbelt_SPIGetConfig(index_, &io.spi), 0);

  test::ForgetRequests(kSerial);
  std::uint8_t id[3] = {0x11, 0x22, 0x33};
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
    std::memset(before, 0x3C, sizeof before);
    sim::with_adapter(kSerial,
                      [&](sim::AdapterState& s) { sim::buffer_load(s, 0x100, before, 64); });
    Push({kPassWrite, sim::fault_never(FaultMatch::Write)});
    EXPECT_EQ(Zorbelt_BuffWrite(index_, 0x100, io.out, 300, 50), 0);

    test::ForgetRequests(kSerial);
    EXPECT_EQ(Zorbelt_GPIOWrite(index_, way.output, 0x5A), 0)
        << "the adapter took the packet as data";
    EXPECT_TRUE(Requests().empty());

    way.back(index_);
    ASSERT_EQ(Zorbelt_GPIOWrite(index_, way.output, 0x5A), 1);
    std::uint8_t after[64];
    sim::with_adapter(kSerial, [&](sim::AdapterState& s) {
      sim::buffer_peek(s, 0x100, after, 64);
      EXPECT_EQ(sim::gpio_output(s, 0), way.output) << "taken as a command";
    });
    EXPECT_EQ(std::memcmp(after, before, 64), 0) << "the buffer took a command";
  }
}

// The system reports success for a write that moved less than asked: the adapter still waits
// for the rest, so the call fails and nothing more goes out until a reset.
TEST_F(Adapter, ADataWriteThatMovesLessThanAskedFails) {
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
    Push({kPassWrite, sim::fault_short(FaultMatch::Write, c.moved)});
    EXPECT_EQ(c.call(index_, io), 0) << c.name;
    EXPECT_EQ(trace.Lines(),
              Join({{In(c.tag)},
                    kTxOk,
                    {"UIS_Tx++", "WriteFile short: wTxSize=" + std::to_string(c.moved) + " of 300",
                     "UIS_Tx--", kMarked, c.data_fail, Out(c.tag)}}))
        << c.name;
    test::ForgetRequests(kSerial);
    EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0) << c.name;
    EXPECT_TRUE(Requests().empty()) << c.name;
  }
}

// A data phase that brings fewer bytes than asked fails: the caller's data is not whole, and the
// rest may still come as the answer to a later request, so nothing more goes out until a reset.
// The bytes that did come are at the start of the buffer, zeros after them.
TEST_F(Adapter, ADataReadThatBringsLessThanAskedFails) {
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
    faults.push_back(sim::fault_short(FaultMatch::Read, 100));
    for (const Fault& f : faults) Push({f});
    EXPECT_EQ(c.call(index_, io), 0) << c.name;
    EXPECT_EQ(GetLastError(), ZORBELT_ERROR_SHORT_DATA) << c.name;
    EXPECT_EQ(trace.Lines(), Join({{In(c.tag)},
                                   c.ahead,
                                   {"UIS_Rx++", "UIS_Rx--", "ReadFile short: dwRealSize=100 of 300",
                                    kMarked, c.data_fail, Out(c.tag)}}))
        << c.name;
    for (int i = 0; i < c.known; ++i) ASSERT_EQ(io.in[i], c.first[i]) << c.name << " byte " << i;
    for (int i = 100; i < 300; ++i) ASSERT_EQ(io.in[i], 0) << c.name << " byte " << i;
    test::ForgetRequests(kSerial);
    EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0) << c.name;
    EXPECT_TRUE(Requests().empty()) << c.name;
  }
}

// Which failures leave the pipe out of step: any after the request went out, and a request whose
// write may have reached the driver. A write refused at once sent nothing, so the next call goes.
TEST_F(Adapter, OnlyAFailureThatMayHaveMovedSomethingLeavesThePipeOutOfStep) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Call call;
    bool out_of_step;
  };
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
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kMarked), c.out_of_step ? 1 : 0) << c.name;
    sim::bus_clear_faults(kSerial);
    EXPECT_EQ(Zorbelt_GPIOSetConfig(index_, 0), c.out_of_step ? 0 : 1) << c.name;
  }
}

TEST_F(Adapter, AReopenStartsThePipeAfresh) {
  Push({sim::fault_never(FaultMatch::Write)});
  EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0);
  EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 0);
  ASSERT_EQ(Zorbelt_CloseDevice(index_), 1);
  ASSERT_EQ(Zorbelt_OpenDevice(), index_);
  test::ForgetRequests(kSerial);
  EXPECT_EQ(Zorbelt_GPIOWrite(index_, 1, 2), 1);
  EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace zorbelt
