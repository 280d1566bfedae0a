// Every export given NULL for each pointer argument it reads or fills: the call fails as it
// fails otherwise, with ERROR_INVALID_PARAMETER, says so in a line of its own, sends nothing, and
// does not crash; a pointer the
// call would not touch (a length of 0) may be NULL.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "adapter_support.h"
#include "platform/win32.h"
#include "registry/enumeration.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt {
namespace {

constexpr char kSerial[] = "ZB00N001";

struct Row {
  const char* name;
  // Calls the export with `index` and a NULL pointer; empty for an export that takes none.
  std::function<uint8_t(DeviceIndex)> call;
  uint8_t failure;      // the export's failure result
  const char* missing;  // what the line names
};

std::vector<Row> Rows() {
  // Each call gets NULL for the one argument named and a valid value for every other.
  return {
      {"Zorbelt_OpenDevice", {}, 0, ""},
      {"Zorbelt_OpenDeviceByNumber",
       [](DeviceIndex) { return Zorbelt_OpenDeviceByNumber(nullptr); }, INVALID_DEVICE_INDEX,
       "text"},
      {"Zorbelt_CloseDevice", {}, 0, ""},
      // A close always returns 1, also for a missing text.
      {"Zorbelt_CloseDeviceByNumber",
       [](DeviceIndex) { return Zorbelt_CloseDeviceByNumber(nullptr); }, 1, "text"},
      {"Zorbelt_ResetDevice", {}, 0, ""},
      {"Zorbelt_GetSerialNo", [](DeviceIndex i) { return Zorbelt_GetSerialNo(i, nullptr); }, 0,
       "serial-number field"},
      {"Zorbelt_SetUSBNotify", {}, 0, ""},  // NULL is the way to remove the callback
      {"Zorbelt_SPISetConfig", [](DeviceIndex i) { return Zorbelt_SPISetConfig(i, nullptr); }, 0,
       "SPIConfig record"},
      {"Zorbelt_SPIGetConfig", [](DeviceIndex i) { return Zorbelt_SPIGetConfig(i, nullptr); }, 0,
       "SPIConfig record"},
      {"Zorbelt_SPITransfer",
       [](DeviceIndex i) {
         uint8_t in[4];
         return Zorbelt_SPITransfer(i, nullptr, in, 4, 100);
       },
       0, "data to send"},
      {"Zorbelt_SPITransfer",
       [](DeviceIndex i) {
         const uint8_t out[4] = {};
         return Zorbelt_SPITransfer(i, out, nullptr, 4, 100);
       },
       0, "receive buffer"},
      {"Zorbelt_SPIRead",
       [](DeviceIndex i) {
         uint8_t in[4];
         return Zorbelt_SPIRead(i, nullptr, 1, in, 4, 100);
       },
       0, "command bytes"},
      {"Zorbelt_SPIRead",
       [](DeviceIndex i) {
         const uint8_t command = 0x9F;
         return Zorbelt_SPIRead(i, &command, 1, nullptr, 3, 100);
       },
       0, "receive buffer"},
      {"Zorbelt_SPIWrite",
       [](DeviceIndex i) {
         const uint8_t data[2] = {};
         return Zorbelt_SPIWrite(i, nullptr, 2, data, 2, 100);
       },
       0, "command bytes"},
      {"Zorbelt_SPIWrite",
       [](DeviceIndex i) {
         const uint8_t command = 0x02;
         return Zorbelt_SPIWrite(i, &command, 1, nullptr, 8, 100);
       },
       0, "data"},
      {"Zorbelt_GPIOSetConfig", {}, 0, ""},
      {"Zorbelt_GPIOGetConfig", [](DeviceIndex i) { return Zorbelt_GPIOGetConfig(i, nullptr); }, 0,
       "configuration word"},
      {"Zorbelt_GPIOWrite", {}, 0, ""},
      {"Zorbelt_GPIORead", [](DeviceIndex i) { return Zorbelt_GPIORead(i, nullptr); }, 0,
       "input byte"},
      {"Zorbelt_TrigSetConfig", [](DeviceIndex i) { return Zorbelt_TrigSetConfig(i, nullptr); }, 0,
       "TrigConfig record"},
      {"Zorbelt_TrigGetConfig", [](DeviceIndex i) { return Zorbelt_TrigGetConfig(i, nullptr); }, 0,
       "TrigConfig record"},
      {"Zorbelt_EnableTrig", {}, 0, ""},
      {"Zorbelt_InitFIFO", {}, 0, ""},
      {"Zorbelt_GetFIFOLeft", [](DeviceIndex i) { return Zorbelt_GetFIFOLeft(i, nullptr); }, 0,
       "byte count"},
      {"Zorbelt_ReadFIFO",
       [](DeviceIndex i) {
         uint32_t delivered = 0;
         return Zorbelt_ReadFIFO(i, nullptr, 16, &delivered);
       },
       0, "buffer"},
      {"Zorbelt_ReadFIFO",
       [](DeviceIndex i) {
         uint8_t buffer[16];
         return Zorbelt_ReadFIFO(i, buffer, sizeof buffer, nullptr);
       },
       0, "delivered count"},
      {"Zorbelt_BuffRead", [](DeviceIndex i) { return Zorbelt_BuffRead(i, 0, nullptr, 8, 100); }, 0,
       "data buffer"},
      {"Zorbelt_BuffWrite", [](DeviceIndex i) { return Zorbelt_BuffWrite(i, 0, nullptr, 8, 100); },
       0, "data"},
      // Type 0 needs no adapter and would succeed with any index.
      {"Zorbelt_GetVersion", [](DeviceIndex i) { return Zorbelt_GetVersion(i, 0, nullptr); }, 0,
       "version buffer"},
      {"Zorbelt_GetVersion", [](DeviceIndex i) { return Zorbelt_GetVersion(i, 2, nullptr); }, 0,
       "version buffer"},
      {"Zorbelt_DFUMode", {}, 0, ""},
  };
}

class PointerArguments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseOwnNamespace("pointer-arguments");
    ASSERT_TRUE(sim::bus_plug(kSerial));
    USB2InterfaceEnumerateDevices();
    index_ = Zorbelt_OpenDevice();
    ASSERT_EQ(index_, 0);
  }
  static inline DeviceIndex index_ = INVALID_DEVICE_INDEX;
  test::TraceCapture trace;
};

TEST_F(PointerArguments, EveryExportIsInTheTable) {
  std::vector<std::string> listed;
  std::ifstream exports(ZORBELT_EXPORTS_LIST);
  for (std::string line; std::getline(exports, line);)
    if (line.rfind("Zorbelt_", 0) == 0) listed.push_back(line);
  std::vector<std::string> covered;
  for (const Row& row : Rows()) covered.push_back(row.name);
  std::sort(listed.begin(), listed.end());
  std::sort(covered.begin(), covered.end());
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  EXPECT_EQ(listed.size(), 26u);
  EXPECT_EQ(covered, listed);
}

TEST_F(PointerArguments, NullFailsTheCallWithALineAndSendsNothing) {
  for (const Row& row : Rows()) {
    if (!row.call) continue;
    for (const DeviceIndex index : {index_, DeviceIndex{255}}) {
      SCOPED_TRACE(std::string(row.name) + " without its " + row.missing + ", index " +
                   std::to_string(index));
      test::ForgetRequests(kSerial);
      trace.Mark();
      SetLastError(4242);
      EXPECT_EQ(row.call(index), row.failure);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      const auto lines = trace.Lines();
      const std::string line = std::string(row.name) + ": no " + row.missing + " given";
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << ::testing::PrintToString(lines);
      EXPECT_TRUE(sim::bus_requests(kSerial).empty());
    }
  }
  // The adapter is still in step: nothing was half sent.
  uint8_t value = 0;
  EXPECT_EQ(Zorbelt_GPIORead(index_, &value), 1);
}

// Pointers the call never touches, with a length of 0, may be NULL: the calls go as they would.
TEST_F(PointerArguments, NullWithALengthOfZeroIsNoMistake) {
  const uint8_t command = 0x06;
  EXPECT_EQ(Zorbelt_SPIWrite(index_, &command, 1, nullptr, 0, 100), 1);
  EXPECT_EQ(Zorbelt_SPIWrite(index_, nullptr, 0, nullptr, 0, 100), 1);
  EXPECT_EQ(Zorbelt_BuffWrite(index_, 0, nullptr, 0, 100), 1);
  uint32_t delivered = 7;
  EXPECT_EQ(Zorbelt_ReadFIFO(index_, nullptr, 0, &delivered), 1);
  for (const std::string& line : trace.Lines()) EXPECT_EQ(line.find(" given"), std::string::npos);
}

}  // namespace
}  // namespace zorbelt
