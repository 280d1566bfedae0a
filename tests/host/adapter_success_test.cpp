// The success path of every adapter export: its result and its whole trace, line for line.
#include "adapter_exports.h"

namespace zorbelt {
namespace {

using namespace adapter_exports;

// One export call with its expected outcome. The rows run in sequence on a single adapter, so each
// starts from the state the row before it left behind.
struct SuccessRow {
  const char* name;
  // Rows that open, or that close by serial number, ignore the index; the others act on the device
  // it names.
  std::function<std::uint8_t(DeviceIndex, Buffers&)> call;
  // Not a uniform success flag: the open rows expect 0, which is the device index they return, and
  // GetSerialNo expects DEV_EXIST_OPENED.
  std::uint8_t result;
  // Compared as a whole list, so an extra, missing or reordered line fails the row.
  Lines lines;
};

TEST_F(Adapter, EverySuccessRowGivesItsResultAndItsWholeTrace) {
  // Copied before the first row runs, because later rows close and reopen the device and the lines
  // they expect must contain this path.
  const std::string path = Devices()->slots[index_].device_path;
  // Wraps the lines expected inside a call in its entry and exit lines: for SPIRead that is the
  // entry line, kTxOk, kRxOk, then the exit line. SPIGetConfig passes exit_tag because its exit
  // line spells the name differently from its entry line.
  auto frame = [](const char* tag, Lines middle, const char* exit_tag = nullptr) {
    return Join({{In(tag)}, middle, {Out(exit_tag ? exit_tag : tag)}});
  };
  // The index is written out as 0, so both open rows hold only while the adapter lands in slot 0.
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
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, each failure labelled
  // with its row name.
  for (const SuccessRow& row : rows) {
    io.Fill();
    // Must come right before the call: Lines() returns everything since the mark, so without it a
    // row would also see the lines of the rows before it.
    trace.Mark();
    EXPECT_EQ(row.call(index_, io), row.result) << row.name;
    EXPECT_EQ(trace.Lines(), row.lines) << row.name;
  }
  // Back from firmware update, with a handle on the adapter as it came back.
  ASSERT_TRUE(sim::bus_return_from_dfu(kSerial));
  ASSERT_EQ(Zorbelt_CloseDevice(index_), 1);
  // The reopened device must get the same index, or index_ would no longer name it.
  ASSERT_EQ(Zorbelt_OpenDevice(), index_);
}

}  // namespace
}  // namespace zorbelt
