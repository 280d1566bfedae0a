// What the firmware's and the driver's answers give the caller: settings and words as they
// travel, records and captures, buffer blocks, the flash, the clamps, and every version text.
#include "adapter_exports.h"

namespace zorbelt {
namespace {

using namespace adapter_exports;

// Settings go out at bytes 8 to 19 of the request but come back right behind the class byte of the
// reply, so a 5-byte reply holds the class and four setting bytes. ExchangeWithReply accepts it,
// since one byte is enough for UIS_Rx and the class matches.
TEST_F(Adapter, SpiSettingsTravelUnchangedAndShortRepliesReadAsZero) {
  SPIConfig sent;
  for (int i = 0; i < 12; ++i) sent.bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  ASSERT_EQ(Zorbelt_SPISetConfig(index_, &sent), 1);
  SPIConfig got{};
  ASSERT_EQ(Zorbelt_SPIGetConfig(index_, &got), 1);
  EXPECT_EQ(std::memcmp(got.bytes, sent.bytes, 12), 0);
  Push({sim::fault_short(FaultMatch::Read, 5)});  // class and record bytes 0 to 3
  ASSERT_EQ(Zorbelt_SPIGetConfig(index_, &got), 1);
  EXPECT_EQ(std::memcmp(got.bytes, sent.bytes, 4), 0);
  // The earlier call left the full record in got, so zeros here show that the missing bytes were
  // overwritten. They come from UIS_Rx, which clears the packet before it reads over the request.
  for (int i = 4; i < 12; ++i) EXPECT_EQ(got.bytes[i], 0) << i;
}

TEST_F(Adapter, GpioWordsTravelMostSignificantByteFirst) {
  ASSERT_EQ(Zorbelt_GPIOSetConfig(index_, 0x010203FF), 1);  // low byte: every line an output
  // PutBe32 lays the word out as 01 02 03 FF from byte 8; little-endian order would put 0xFF here.
  EXPECT_EQ(sim::bus_requests(kSerial)[0].bytes[8], 0x01);
  std::uint32_t word = 0;
  ASSERT_EQ(Zorbelt_GPIOGetConfig(index_, &word), 1);
  EXPECT_EQ(word, 0x010203FFu);
  ASSERT_EQ(Zorbelt_GPIOWrite(index_, 0xA5, 0x5A), 1);
  std::uint8_t value = 0;
  ASSERT_EQ(Zorbelt_GPIORead(index_, &value), 1);
  EXPECT_EQ(value, 0xA5) << "output lines read back the first output byte";
  // The class byte alone still passes ReplyMatches, and the value byte behind it reads as the
  // cleared zero. The variable held 0xA5 until now, so the 0 was stored by this call.
  Push({sim::fault_short(FaultMatch::Read, 1)});
  ASSERT_EQ(Zorbelt_GPIORead(index_, &value), 1);
  EXPECT_EQ(value, 0) << "a reply of the class byte alone";
  EXPECT_EQ(trace.Lines().back(), Out("Zorbelt_GPIORead"));
}

TEST_F(Adapter, TriggerRecordRoundTripAndCapturesThroughTheFifo) {
  TrigConfig sent;
  for (int i = 0; i < 56; ++i) sent.bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(Zorbelt_TrigSetConfig(index_, &sent), 1);
  TrigConfig got{};
  ASSERT_EQ(Zorbelt_TrigGetConfig(index_, &got), 1);
  EXPECT_EQ(std::memcmp(got.bytes, sent.bytes, 56), 0);

  ASSERT_EQ(Zorbelt_InitFIFO(index_), 1);
  ASSERT_EQ(Zorbelt_EnableTrig(index_, 1), 1);
  ASSERT_TRUE(sim::bus_trigger_event(kSerial));
  ASSERT_TRUE(sim::bus_trigger_event(kSerial));
  // A start value that no expected count equals, so a call that stored nothing would show.
  std::uint32_t left = 99;
  ASSERT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(left, 2 * sim::kCaptureSize);
  std::uint8_t captures[64];
  std::uint32_t delivered = 0;
  // 20 bytes end inside the second capture: a read need not stop at a record boundary. Two
  // captures of 16 bytes make 32, which leaves the 12 expected below.
  ASSERT_EQ(Zorbelt_ReadFIFO(index_, captures, 20, &delivered), 1);
  EXPECT_EQ(delivered, 20u);
  EXPECT_EQ(sim::capture_decode(captures).seq, 0u);
  ASSERT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(left, 12u);
  // Starting the FIFO again drops the 12 bytes still unread.
  ASSERT_EQ(Zorbelt_InitFIFO(index_), 1);
  ASSERT_EQ(Zorbelt_GetFIFOLeft(index_, &left), 1);
  EXPECT_EQ(left, 0u) << "a count of 0 is stored too";
  ASSERT_EQ(Zorbelt_EnableTrig(index_, 0), 1);
  EXPECT_FALSE(sim::bus_trigger_event(kSerial));
}

TEST_F(Adapter, ReadFifoOnASlotThatIsNotOpenMakesNoRequest) {
  ASSERT_EQ(SlotState(1), DEV_NOT_EXIST);
  std::uint32_t delivered = 7;
  std::uint8_t captures[16];
  EXPECT_EQ(Zorbelt_ReadFIFO(1, captures, 16, &delivered), 0);
  // SendDriverRequest always writes its count, so the untouched 7 shows that the call gave up
  // before reaching it.
  EXPECT_EQ(delivered, 7u);
  EXPECT_TRUE(Requests().empty());
  // The trace names this call Zorbelt_IntRead, not Zorbelt_ReadFIFO; anyone searching a log has to
  // look for that text.
  EXPECT_EQ(trace.Lines(), (Lines{"RAZ2ivu[1] Zorbelt_IntRead++", "RAZ2ivu[1] Zorbelt_IntRead--"}));
}

// A length of 300 needs two bytes of the little-endian length field (2C 01), so a length cut to 8
// bits would move only 44 bytes.
TEST_F(Adapter, BufferBlocksAndLengthZero) {
  ASSERT_EQ(Zorbelt_BuffWrite(index_, 0x3C5, io.out, 300, 500), 1);
  ASSERT_EQ(Zorbelt_BuffRead(index_, 0x3C5, io.in, 300, 500), 1);
  EXPECT_EQ(std::memcmp(io.in, io.out, 300), 0);
  EXPECT_EQ(io.in[300], 0xEE) << "past the length";

  trace.Mark();
  test::ForgetRequests(kSerial);
  // A write of no bytes succeeds with the request alone; the trace below shows a single UIS_Tx for
  // it.
  EXPECT_EQ(Zorbelt_BuffWrite(index_, 0x10, io.out, 0, 500), 1);
  EXPECT_EQ(Requests().size(), 1u);
  // The request is sent and a read of 0 bytes follows, which UIS_Rx always fails. ReadDataPhase
  // does not mark the slot for it, as no data was due, so later exchanges can still start.
  EXPECT_EQ(Zorbelt_BuffRead(index_, 0x10, io.in, 0, 500), 0);
  EXPECT_EQ(trace.Lines(), Join({{In("Zorbelt_BuffWrite")},
                                 kTxOk,
                                 {Out("Zorbelt_BuffWrite")},
                                 {In("Zorbelt_BuffRead")},
                                 kTxOk,
                                 {"UIS_Rx++", "dwRealSize equal to 0UIS_Rx--", "UIS_Rx fail ",
                                  Out("Zorbelt_BuffRead")}}));

  // A data read that delivers less fails; the bytes that came are in place, the rest reads zero.
  Push({sim::Fault{FaultMatch::Read, sim::Timing::Now, sim::kFaultLimitCount, 0, 0, 0, 10}});
  std::memset(io.in, 0xEE, sizeof io.in);
  // UIS_Rx calls 10 bytes of 300 a success; ReadDataPhase turns that into a failure and marks the
  // slot out of step. Any further exchange in this test would need a reset first.
  ASSERT_EQ(Zorbelt_BuffRead(index_, 0x3C5, io.in, 300, 500), 0);
  EXPECT_EQ(std::memcmp(io.in, io.out, 10), 0);
  for (int i = 10; i < 300; ++i) ASSERT_EQ(io.in[i], 0) << i;
}

TEST_F(Adapter, SpiFlashJedecIdAndAProgrammedPage) {
  std::uint8_t id[3] = {};
  ASSERT_EQ(Zorbelt_SPIRead(index_, kJedec, 1, id, 3, 500), 1);
  EXPECT_EQ(id[0], 0xEF);
  EXPECT_EQ(id[1], 0x40);
  EXPECT_EQ(id[2], 0x18);

  const std::uint8_t write_enable[] = {0x06};
  // Page program at address 0x012300. The low address byte is 0, so 256 bytes fill exactly one
  // page and do not wrap within it.
  const std::uint8_t program[] = {0x02, 0x01, 0x23, 0x00};
  const std::uint8_t read[] = {0x03, 0x01, 0x23, 0x00};
  const std::uint8_t status[] = {0x05};
  // The flash ignores a program command unless a write enable came just before it, as a command of
  // its own.
  ASSERT_EQ(Zorbelt_SPIWrite(index_, write_enable, 1, nullptr, 0, 500), 1);
  ASSERT_EQ(Zorbelt_SPIWrite(index_, program, 4, io.out, 256, 500), 1);
  std::uint8_t wip = 1;
  // Bit 0 of the status stays set while the flash programs, and a read of the array is ignored
  // until it clears. The limit of 100 polls makes a flash that stays busy fail the check below
  // instead of hanging the test.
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
  EXPECT_EQ(exchange_in[1], 0xEF);
  EXPECT_EQ(exchange_in[3], 0x18);
}

TEST_F(Adapter, CommandBytesAreClampedTo56AndLength0ReadsFail) {
  std::uint8_t many[64];
  for (int i = 0; i < 64; ++i) many[i] = static_cast<std::uint8_t>(0xC0 + i);
  std::uint8_t out[4];
  Zorbelt_SPIRead(index_, many, 64, out, 4, 100);
  const auto records = Requests();
  ASSERT_FALSE(records.empty());
  // The packet's 64 bytes less the 8-byte header leave 56, so the last 8 of the 64 command bytes
  // are dropped and the count sent says 56.
  EXPECT_EQ(records[0].bytes[2], 56);
  EXPECT_EQ(std::memcmp(&records[0].bytes[8], many, 56), 0);

  trace.Mark();
  EXPECT_EQ(Zorbelt_SPIRead(index_, nullptr, 0, out, 0, 100), 0);
  EXPECT_EQ(Zorbelt_SPITransfer(index_, nullptr, out, 0, 100), 0);
  // The transfer shows two writes, the request and a data phase of no bytes. UIS_Tx accepts the
  // empty one because 0 moved is not less than 0 asked, while the empty read after it fails.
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
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    ASSERT_EQ(Zorbelt_GetVersion(index_, type, buffer), 1) << int{type};
    EXPECT_EQ(buffer[50], 0x7E) << int{type} << ": byte 50 is not the version's";
    EXPECT_NE(std::memcmp(buffer, std::string(50, 0x7E).data(), 50), 0) << int{type};
  }
  char buffer[64];
  ASSERT_EQ(Zorbelt_GetVersion(index_, 2, buffer), 1);
  const auto lines = trace.Lines();
  // 8F is CMD_CLASS_SYSTEM, the class byte that opens the firmware's reply.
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
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::uint32_t reported = 0;
  const host::DriverAnswers odd{nullptr,
                                [](sim::AdapterState&, const sim::Fate& fate, std::uint8_t* buffer,
                                   std::uint32_t length, sim::Completion& c, void*) {
                                  if (fate.kind != RequestKind::Control || c.error != 0) return;
                                  std::memset(buffer, 0x3C, reported < length ? reported : length);
                                  // The count is passed on unlimited: for 60 the driver writes
                                  // only as much as fits but still reports 60.
                                  c.count = reported;
                                },
                                nullptr};
  for (const Row row : {Row{6, 1}, Row{49, 1}, Row{50, 1}, Row{60, 1}, Row{0, 0}}) {
    reported = row.count;
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    host::set_driver_answers(&odd);
    const std::uint8_t result = Zorbelt_GetVersion(index_, 1, buffer);
    // Taken out before the first assertion, because a failing ASSERT returns at once and would
    // leave the hook pointing at a local that is gone.
    host::set_driver_answers(nullptr);
    ASSERT_EQ(result, row.result) << row.count << " bytes";
    const std::uint32_t given = row.count < 50 ? row.count : 50;
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
      // For a count of 6, bytes 0 to 5 are 0x3C, 6 to 49 zero and 50 to 63 still 0x7E. For a count
      // of 0 the call fails and all 64 keep 0x7E.
      const char expected = result == 0 || i >= 50 ? 0x7E : i < given ? 0x3C : 0;
      ASSERT_EQ(buffer[i], expected) << row.count << " bytes: byte " << i;
    }
  }
}

// Every version type's text, byte for byte, and not a byte beyond it: the library's own (whatever
// the index), the driver's and the firmware's two records, 50 bytes each with zeros after the
// text. A type the library does not know fills nothing.
TEST_F(Adapter, EachVersionTypeGivesItsTextByteForByte) {
  const struct {
    DeviceIndex index;
    std::uint8_t type;
    std::string text;
    // The library's own text is 36 characters and its closing zero, hence 37; the other known
    // types write a full 50-byte record.
    std::size_t size;  // of what the call writes
    std::uint8_t result;
  } rows[] = {
      {index_, 0, "Zorbelt_DLL_V02;Jun  1 2017 10:29:22", 37, 1},
      {INVALID_DEVICE_INDEX, 0, "Zorbelt_DLL_V02;Jun  1 2017 10:29:22", 37, 1},
      {index_, 1, "Zorbelt USB driver V1.2.0.7 (simulated)", 50, 1},
      {index_, 2, "Zorbelt FW V2.10 build 2026-11-30", 50, 1},
      {index_, 3, std::string("Zorbelt HW REV C SN ") + kSerial, 50, 1},
      {index_, 4, "", 0, 0},
  };
  for (const auto& row : rows) {
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    EXPECT_EQ(Zorbelt_GetVersion(row.index, row.type, buffer), row.result) << int{row.type};
    std::string expected = row.text;
    // The first resize adds the zeros the call must write, the second the fill it must leave
    // alone: for type 0 that is one zero and 27 bytes of 0x7E, for the unknown type 64 bytes of
    // fill.
    expected.resize(row.size, '\0');
    expected.resize(sizeof buffer, 0x7E);
    // Built with an explicit length, so the comparison goes on past the first zero.
    EXPECT_EQ(std::string(buffer, sizeof buffer), expected)
        << "type " << int{row.type} << " at index " << int{row.index};
  }
}

}  // namespace
}  // namespace zorbelt
