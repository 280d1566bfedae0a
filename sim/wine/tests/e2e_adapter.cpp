// Every adapter family of the unchanged Zorbelt.dll on a virtual adapter under Wine: SPI settings
// and the three transfers against the simulated flash, GPIO, trigger and capture FIFO, the
// buffer in blocks of 65535 bytes, the four version types, and firmware-update mode seen by the
// library as a removal and the adapter's return as an arrival.
#include <windows.h>
#include <dbt.h>

#include <cstring>

#include "e2e_fixture.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/request_log.h"

namespace zorbelt::wine::e2e {
namespace {

using Adapter = OneAdapter;
// Time-out in milliseconds for the SPI and buffer transfers. The tests call the library and then
// look at the simulated adapter's own state under Locked, so that a library agreeing only with
// itself does not pass.
constexpr uint32_t kTimeoutMs = 5000;

TEST_F(Adapter, SpiSettingsRoundTripAndTheFlashAnswersItsIdToReadAndExchange) {
  SPIConfig config;
  // A0, A1, A2 and so on: no two neighbours are alike, so a shifted or swapped byte shows.
  for (uint8_t i = 0; i < sizeof config.bytes; ++i)
    config.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(library_->SPISetConfig(0, &config), 1);
  SPIConfig back{};
  EXPECT_EQ(library_->SPIGetConfig(0, &back), 1);
  EXPECT_EQ(std::memcmp(back.bytes, config.bytes, sizeof config.bytes), 0);
  {
    Locked s(adapter());
    // The adapter's own copy: reading back through the library alone could not tell a stored
    // setting from a remembered one.
    EXPECT_EQ(std::memcmp(s->spi.config, config.bytes, sizeof config.bytes), 0);
  }

  // The flash command that reads the JEDEC ID; SPIRead sends it first and returns only the bytes
  // that follow.
  const uint8_t jedec = 0x9F;
  uint8_t id[3] = {};
  EXPECT_EQ(library_->SPIRead(0, &jedec, 1, id, sizeof id, kTimeoutMs), 1);
  EXPECT_EQ(std::memcmp(id, sim::kFlashJedecId, 3), 0);

  // An exchange receives one byte for each byte sent. in[0] arrives while the command goes out, so
  // the ID starts at in[1]; the three zeros only clock it in.
  const uint8_t out[4] = {0x9F, 0, 0, 0};
  uint8_t in[4] = {};
  EXPECT_EQ(library_->SPITransfer(0, out, in, sizeof out, kTimeoutMs), 1);
  EXPECT_EQ(std::memcmp(in + 1, sim::kFlashJedecId, 3), 0);
}

TEST_F(Adapter, FlashPageProgramReadsBack) {
  const std::vector<uint8_t> page = Pattern(256, 7);
  // A flash ignores a page program unless write enable was sent just before it.
  const uint8_t write_enable = 0x06;
  EXPECT_EQ(library_->SPIWrite(0, &write_enable, 1, nullptr, 0, kTimeoutMs), 1);
  // Command 0x02, then the address 0x012300, high byte first. Its low byte is 0, so 256 bytes fill
  // one page exactly and do not wrap within it.
  const uint8_t program[4] = {0x02, 0x01, 0x23, 0x00};
  EXPECT_EQ(library_->SPIWrite(0, program, sizeof program, page.data(), 256, kTimeoutMs), 1);

  // The program runs while the status says busy; a bounded number of polls, not a clock.
  const uint8_t read_status = 0x05;
  // Starts as busy so that the loop polls at least once.
  uint8_t status = sim::kFlashStatusWip;
  for (int poll = 0; poll < 10000 && (status & sim::kFlashStatusWip); ++poll)
    ASSERT_EQ(library_->SPIRead(0, &read_status, 1, &status, 1, kTimeoutMs), 1);
  // The end of the program also clears the write-enable latch, so both bits must be down.
  EXPECT_EQ(status & (sim::kFlashStatusWip | sim::kFlashStatusWel), 0);

  const uint8_t read[4] = {0x03, 0x01, 0x23, 0x00};
  std::vector<uint8_t> back(256);
  EXPECT_EQ(library_->SPIRead(0, read, sizeof read, back.data(), 256, kTimeoutMs), 1);
  EXPECT_EQ(back, page);
  std::vector<uint8_t> chip(256);
  {
    Locked s(adapter());
    // Looks into the chip past the library, so a wrong address used alike by write and read would
    // still show.
    sim::flash_peek(*s, 0x012300, chip.data(), 256);
  }
  EXPECT_EQ(chip, page);
}

TEST_F(Adapter, GpioConfigurationOutputsAndInputs) {
  EXPECT_EQ(library_->GPIOSetConfig(0, 0x1234560F), 1);
  uint32_t config = 0;
  EXPECT_EQ(library_->GPIOGetConfig(0, &config), 1);
  EXPECT_EQ(config, 0x1234560Fu);
  EXPECT_EQ(library_->GPIOWrite(0, 0xA5, 0x5A), 1);
  {
    Locked s(adapter());
    EXPECT_EQ(sim::gpio_output(*s, 0), 0xA5);
    EXPECT_EQ(sim::gpio_output(*s, 1), 0x5A);
  }
  // Lines 0 to 3 are outputs and read back the first output byte; 4 to 7 are pulled up.
  uint8_t inputs = 0;
  EXPECT_EQ(library_->GPIORead(0, &inputs), 1);
  // Low half 5 from the output byte 0xA5, high half F from the pull-ups.
  EXPECT_EQ(inputs, 0xF5);
  {
    Locked s(adapter());
    sim::gpio_set_pattern(*s, 0x3C, sim_now_ns());
  }
  EXPECT_EQ(library_->GPIORead(0, &inputs), 1);
  // The pattern 0x3C drives only the input lines: its high half 3 shows, while its low half C
  // gives way to the output's 5.
  EXPECT_EQ(inputs, 0x35);
}

TEST_F(Adapter, TriggerSettingsAndCapturesThroughTheDriversFifo) {
  TrigConfig config;
  for (uint8_t i = 0; i < sizeof config.bytes; ++i) config.bytes[i] = i;
  EXPECT_EQ(library_->TrigSetConfig(0, &config), 1);
  TrigConfig back{};
  EXPECT_EQ(library_->TrigGetConfig(0, &back), 1);
  EXPECT_EQ(std::memcmp(back.bytes, config.bytes, sizeof config.bytes), 0);

  EXPECT_EQ(library_->InitFIFO(0), 1);
  EXPECT_EQ(library_->EnableTrig(0, 0x80), 1);
  {
    Locked s(adapter());
    ASSERT_TRUE(sim::trigger_is_on(*s));
    // All three events come before the first FIFO read, so the captures have to queue.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sim::trigger_event(*s, sim_now_ns()));
  }
  uint32_t left = 0;
  EXPECT_EQ(library_->GetFIFOLeft(0, &left), 1);
  // The count is in bytes, not captures.
  EXPECT_EQ(left, 3 * sim::kCaptureSize);
  std::vector<uint8_t> fifo(64, 0xEE);
  uint32_t delivered = 0;
  // Asks for 64 bytes and gets just what is queued, without waiting for the rest.
  EXPECT_EQ(library_->ReadFIFO(0, fifo.data(), static_cast<uint32_t>(fifo.size()), &delivered), 1);
  // An assertion that ends the test, since the loop below decodes these bytes.
  ASSERT_EQ(delivered, 3 * sim::kCaptureSize);
  for (uint32_t i = 0; i < 3; ++i) {
    const sim::Capture capture = sim::capture_decode(fifo.data() + i * sim::kCaptureSize);
    // Numbers 0, 1, 2 show that the captures come out in the order of their events.
    EXPECT_EQ(capture.seq, i);
    EXPECT_EQ(capture.cause, sim::kCauseEvent);
  }
  EXPECT_EQ(library_->GetFIFOLeft(0, &left), 1);
  EXPECT_EQ(left, 0u);

  EXPECT_EQ(library_->EnableTrig(0, 0), 1);
  Locked s(adapter());
  EXPECT_FALSE(sim::trigger_is_on(*s));
}

// 65535 is the largest count that fits the 16-bit length. The last request recorded is the data
// phase; had the block been split, its count would be smaller.
TEST_F(Adapter, BufferBlocksOf65535BytesMoveInOneTransferEach) {
  const std::vector<uint8_t> written = Pattern(65535, 3);
  EXPECT_EQ(library_->BuffWrite(0, 0, written.data(), 65535, kTimeoutMs), 1);
  sim::RequestRecord phase = LastRequest(adapter());
  EXPECT_EQ(phase.kind, sim::RequestKind::Write);
  EXPECT_EQ(phase.count, 65535u);
  std::vector<uint8_t> stored(65535);
  const std::vector<uint8_t> other = Pattern(65535, 11);
  {
    Locked s(adapter());
    sim::buffer_peek(*s, 0, stored.data(), 65535);
    // Loaded straight into buffer 1 with a different pattern, so a read that went to buffer 0
    // would return the wrong bytes.
    sim::buffer_load(*s, 1, other.data(), 65535);
  }
  EXPECT_EQ(stored, written);

  std::vector<uint8_t> read(65535);
  EXPECT_EQ(library_->BuffRead(0, 1, read.data(), 65535, kTimeoutMs), 1);
  EXPECT_EQ(read, other);
  phase = LastRequest(adapter());
  EXPECT_EQ(phase.kind, sim::RequestKind::Read);
  EXPECT_EQ(phase.count, 65535u);
}

TEST_F(Adapter, FourVersionTypes) {
  char text[64];
  // The filler 0x7E shows how far each call writes: the byte just past the expected length must
  // keep it.
  std::memset(text, 0x7E, sizeof text);
  // Type 0 is the library's own version, so it needs no device index.
  EXPECT_EQ(library_->GetVersion(INVALID_DEVICE_INDEX, 0, text), 1);
  // 36 characters and the terminating NUL; the explicit length makes the comparison include the
  // NUL.
  EXPECT_EQ(std::string(text, 37), std::string("Zorbelt_DLL_V02;Jun  1 2017 10:29:22\0", 37));
  EXPECT_EQ(text[37], 0x7E) << "type 0 writes 37 bytes";

  struct Case {
    uint8_t type;
    std::string text;
  };
  const Case cases[] = {
      {1, "Zorbelt USB driver V1.2.0.7 (simulated)"},
      {2, "Zorbelt FW V2.10 build 2026-11-30"},
      {3, "Zorbelt HW REV C SN " + serial_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::memset(text, 0x7E, sizeof text);
    EXPECT_EQ(library_->GetVersion(0, c.type, text), 1);
    // The text is padded with NULs to 50 bytes: the 33 characters of type 2 are followed by 17.
    // Type 3 has 20 characters before the serial, so serial_ may have at most 30, or the
    // subtraction would wrap.
    EXPECT_EQ(std::string(text, 50), c.text + std::string(50 - c.text.size(), '\0'));
    EXPECT_EQ(text[50], 0x7E) << "50 bytes exactly";
  }
  // The first number past the known types is refused.
  EXPECT_EQ(library_->GetVersion(0, 4, text), 0);
}

TEST_F(Adapter, FirmwareUpdateModeIsSeenAsARemovalAndTheReturnAsAnArrival) {
  library_->SetUSBNotify(1, RecordNotice);
  NotificationBridge bridge(library_.window());
  ASSERT_TRUE(bridge.installed());
  ASSERT_TRUE(bridge.Prime(bus_.handle()));

  // The adapter leaves the bus as soon as the request is written: its removal would be traced
  // while the call still is.
  bridge.Hold();
  EXPECT_EQ(library_->DFUMode(0), 1);
  bridge.Release();
  Notice n{};
  ASSERT_TRUE(NextNotice(n));
  EXPECT_EQ(n.index, 0);
  EXPECT_EQ(n.status, ZORBELT_DEVICE_REMOVED);
  // The same serial comes back as product DF11. Waiting for it here makes sure that the checks
  // below run with the firmware-update device present.
  ASSERT_TRUE(bridge.WaitFor(DBT_DEVICEARRIVAL, serial_, "df11"));
  EXPECT_EQ(Slot(library_, 0).state, DEV_NOT_EXIST);
  char version[64];
  EXPECT_EQ(library_->GetVersion(0, 2, version), 0) << "the adapter is off the bus";
  // The slot can still be closed although its adapter has gone.
  EXPECT_EQ(library_->CloseDevice(0), 1);

  // The update is over: the firmware-update device goes, the adapter comes back.
  {
    Locked s(adapter());
    ASSERT_TRUE(sim::adapter_in_dfu(*s));
    // The simulated adapter must leave update mode before it is plugged in again.
    sim::adapter_return_from_dfu(*s);
  }
  // Both devices carry the same serial, and the bus refuses a plug while a child with that serial
  // is present.
  Unplug(serial_);
  ASSERT_EQ(bus_plug(bus_.handle(), serial_.c_str()), 0u);
  ASSERT_TRUE(NextNotice(n));
  // The adapter gets its old slot back, found by the free index 0.
  EXPECT_EQ(n.index, 0);
  EXPECT_EQ(n.status, ZORBELT_DEVICE_ARRIVED);
  library_.Settle();
  // Settle comes first, so that a late notice would be counted.
  EXPECT_EQ(PendingNotices(), 0u) << "the firmware-update device reached the callback";
  ASSERT_EQ(library_->OpenDevice(), 0);
  EXPECT_EQ(library_->GetVersion(0, 2, version), 1);
  library_->CloseDevice(0);
  library_.Unload();

  const std::string path = StoredPath(serial_), dfu = StoredPath(serial_, "DF11");
  // The log does show the DF11 device coming and going, though the callback heard of neither; the
  // adapter's path is stored again only after both.
  EXPECT_TRUE(InOrder(
      LogLines(),
      {"RAZ2ivu[0] Zorbelt_DFUMode++", "RAZ2ivu[0] Zorbelt_DFUMode--",
       "DBT_DEVICEREMOVECOMPLETE " + path, "USB device removed", "DBT_DEVICEARRIVAL " + dfu,
       "USB device pluged", "DBT_DEVICEREMOVECOMPLETE " + dfu, "USB device removed",
       "DBT_DEVICEARRIVAL " + path, "Find a empty index = 0", "update dev[0] path = " + path}));
}

}  // namespace
}  // namespace zorbelt::wine::e2e
