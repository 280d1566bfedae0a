// The adapter exports of the real Zorbelt.dll under Wine, with no adapter plugged in: the
// library's own version text, every per-device export given index 255 (no request at all), and
// every one given a slot that holds no handle (the real WriteFile refuses it with error 6).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wine_test_support.h"
#include "zorbelt.h"

using zorbelt::test::Export;
using zorbelt::test::ReadFileBytes;
using zorbelt::test::ScratchDirectory;
using zorbelt::test::WaitForMonitorWindow;
using zorbelt::test::WaitUntilLibraryUnloaded;

namespace {

// The DLL loaded in a scratch directory; Unload() gives the lines of the log that the pipe and
// the adapter exports write (the monitor thread's lines, in words of its own, are left out).
class Dll {
 public:
  // Waits until the monitor thread sits in its message loop: its start-up lines are written by
  // then, and they cannot run into the lines of the calls (the log mixes concurrent lines).
  Dll() : module_(LoadLibraryA("Zorbelt.dll")) {
    if (module_ != nullptr) WaitForMonitorWindow();
  }
  // The next test's load must find the library gone, or it would only count one more reference
  // and write no log of its own.
  ~Dll() {
    if (module_ != nullptr) FreeLibrary(module_);
    WaitUntilLibraryUnloaded();
  }
  HMODULE module() const { return module_; }
  template <typename F>
  F* Get(const char* name) const {
    return Export<F*>(module_, name);
  }
  std::vector<std::string> Unload() {
    FreeLibrary(module_);
    module_ = nullptr;
    EXPECT_TRUE(WaitUntilLibraryUnloaded()) << "the library stayed loaded";
    std::string log = ReadFileBytes("Zorbelt.log");
    std::vector<std::string> lines;
    static const char* const kOurs[] = {"RAZ2ivu[",      "UIS_",      "WriteFile",
                                        "ReadFile",      "dwTimeOut", "dwRealSize",
                                        "WAIT_OBJECT_0", "verify",    "buff[0]"};
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find("\r\n", at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      at = end + 2;
      for (const char* prefix : kOurs) {
        if (line.rfind(prefix, 0) == 0) {
          lines.push_back(line);
          break;
        }
      }
    }
    return lines;
  }

 private:
  HMODULE module_;
};

TEST(WineAdapter, LibraryVersionIsThirtySevenBytesForAnyIndex) {
  ScratchDirectory scratch;
  Dll dll;
  ASSERT_NE(dll.module(), nullptr);
  auto get_version = dll.Get<decltype(Zorbelt_GetVersion)>("Zorbelt_GetVersion");
  ASSERT_NE(get_version, nullptr);
  for (DeviceIndex index : {DeviceIndex{255}, DeviceIndex{0}}) {
    char buffer[64];
    std::memset(buffer, 0x7E, sizeof buffer);
    SetLastError(4242);
    EXPECT_EQ(get_version(index, 0, buffer), 1);
    EXPECT_EQ(std::string(buffer, 37), std::string("Zorbelt_DLL_V02;Jun  1 2017 10:29:22\0", 37));
    EXPECT_EQ(buffer[37], 0x7E) << "byte 37 is not the library's";
    EXPECT_EQ(GetLastError(), 0u) << "a success clears the thread's last-error code";
  }
  EXPECT_EQ(dll.Unload(),
            (std::vector<std::string>{
                "RAZ2ivu[255] Zorbelt_GetVersion++", "RAZ2ivu[255] Zorbelt_GetVersion--",
                "RAZ2ivu[0] Zorbelt_GetVersion++", "RAZ2ivu[0] Zorbelt_GetVersion--"}));
}

// One export called on one index: what it returns, and the lines it leaves.
struct Call {
  const char* name;
  std::function<uint8_t(const Dll&, DeviceIndex)> run;
  std::vector<std::string> lines;  // "%d" stands for the index
};

std::string WithIndex(std::string line, DeviceIndex index) {
  if (std::size_t at = line.find("%d"); at != std::string::npos) {
    line.replace(at, 2, std::to_string(index));
  }
  return line;
}

SPIConfig g_spi{};
TrigConfig g_trig{};
uint8_t g_bytes[64]{};
uint32_t g_word = 0;
uint8_t g_byte = 0;

#define CALL(export_name, ...)                                    \
  [](const Dll& dll, DeviceIndex i) -> uint8_t {                  \
    auto f = dll.Get<decltype(export_name)>(#export_name);        \
    return f == nullptr ? 0xEE : f(i __VA_OPT__(, ) __VA_ARGS__); \
  }

const std::vector<std::string> kTxRefused = {"UIS_Tx++", "WriteFile fail err=6", "UIS_Tx--"};

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// On a slot with no handle of this process, per export: entry line, the refused write (or the
// failed control request, which traces nothing), the export's failure line, exit line or none.
const std::vector<Call>& NoHandleCalls() {
  static const std::vector<Call> calls = {
      {"SPISetConfig", CALL(Zorbelt_SPISetConfig, &g_spi),
       Lines({{"RAZ2ivu[%d] Zorbelt_SPISetConfig++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_SPISetConfig--"}})},
      {"SPIGetConfig", CALL(Zorbelt_SPIGetConfig, &g_spi),
       Lines({{"RAZ2ivu[%d] Zorbelt_SPIGetConfig++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_SpiGetConfig--"}})},
      {"SPITransfer", CALL(Zorbelt_SPITransfer, g_bytes, g_bytes, 8, 100),
       Lines({{"RAZ2ivu[%d] Zorbelt_SPITransfer++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_SPITransfer--"}})},
      {"SPIRead", CALL(Zorbelt_SPIRead, g_bytes, 4, g_bytes, 8, 100),
       Lines({{"RAZ2ivu[%d] Zorbelt_SPIRead++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_SPIRead--"}})},
      {"SPIWrite", CALL(Zorbelt_SPIWrite, g_bytes, 4, g_bytes, 8, 100),
       Lines({{"RAZ2ivu[%d] Zorbelt_SPIWrite++"},
              kTxRefused,
              {"UIS_Tx Head fail ", "RAZ2ivu[%d] Zorbelt_SPIWrite--"}})},
      {"GPIOSetConfig", CALL(Zorbelt_GPIOSetConfig, 0x01020304u),
       Lines({{"RAZ2ivu[%d] Zorbelt_SetGPIOConfig++"},
              kTxRefused,
              {"RAZ2ivu[%d] Zorbelt_SetGPIOConfig--"}})},
      {"GPIOGetConfig", CALL(Zorbelt_GPIOGetConfig, &g_word),
       Lines({{"RAZ2ivu[%d] Zorbelt_GetGPIOConfig++"}, kTxRefused, {"UIS_Tx fail"}})},
      {"GPIOWrite", CALL(Zorbelt_GPIOWrite, 0xA5, 0x5A),
       Lines(
           {{"RAZ2ivu[%d] Zorbelt_GPIOWrite++"}, kTxRefused, {"RAZ2ivu[%d] Zorbelt_GPIOWrite--"}})},
      {"GPIORead", CALL(Zorbelt_GPIORead, &g_byte),
       Lines({{"RAZ2ivu[%d] Zorbelt_GPIORead++"}, kTxRefused, {"UIS_Tx fail"}})},
      {"TrigSetConfig", CALL(Zorbelt_TrigSetConfig, &g_trig),
       Lines({{"RAZ2ivu[%d] Zorbelt_TrigSetConfig++"},
              kTxRefused,
              {"RAZ2ivu[%d] Zorbelt_TrigSetConfig--"}})},
      {"TrigGetConfig", CALL(Zorbelt_TrigGetConfig, &g_trig),
       Lines({{"RAZ2ivu[%d] Zorbelt_TrigGetConfig++"},
              kTxRefused,
              {"UIS_Tx fail", "RAZ2ivu[%d] Zorbelt_TrigGetConfig--"}})},
      {"EnableTrig", CALL(Zorbelt_EnableTrig, 1),
       Lines({{"RAZ2ivu[%d] Zorbelt_EnableTrig++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_EnableTrig--"}})},
      {"InitFIFO",
       CALL(Zorbelt_InitFIFO),
       {"RAZ2ivu[%d] Zorbelt_InitFIFO++", "RAZ2ivu[%d] Zorbelt_InitFIFO--"}},
      {"GetFIFOLeft",
       CALL(Zorbelt_GetFIFOLeft, &g_word),
       {"RAZ2ivu[%d] Zorbelt_GetFIFOLeft++", "RAZ2ivu[%d] Zorbelt_GetFIFOLeft--"}},
      {"ReadFIFO",
       CALL(Zorbelt_ReadFIFO, g_bytes, 64, &g_word),
       {"RAZ2ivu[%d] Zorbelt_IntRead++", "RAZ2ivu[%d] Zorbelt_IntRead--"}},
      {"BuffRead", CALL(Zorbelt_BuffRead, 0x3C5, g_bytes, 16, 100),
       Lines({{"RAZ2ivu[%d] Zorbelt_BuffRead++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_BuffRead--"}})},
      {"BuffWrite", CALL(Zorbelt_BuffWrite, 0x3C5, g_bytes, 16, 100),
       Lines({{"RAZ2ivu[%d] Zorbelt_BuffWrite++"},
              kTxRefused,
              {"UIS_Tx Head fail ", "RAZ2ivu[%d] Zorbelt_BuffWrite--"}})},
      {"GetVersion1",
       CALL(Zorbelt_GetVersion, 1, reinterpret_cast<char*>(g_bytes)),
       {"RAZ2ivu[%d] Zorbelt_GetVersion++", "RAZ2ivu[%d] Zorbelt_GetVersion--"}},
      {"GetVersion2", CALL(Zorbelt_GetVersion, 2, reinterpret_cast<char*>(g_bytes)),
       Lines({{"RAZ2ivu[%d] Zorbelt_GetVersion++"},
              kTxRefused,
              {"UIS_Tx fail", "RAZ2ivu[%d] Zorbelt_GetVersion--"}})},
      {"GetVersion3", CALL(Zorbelt_GetVersion, 3, reinterpret_cast<char*>(g_bytes)),
       Lines({{"RAZ2ivu[%d] Zorbelt_GetVersion++"},
              kTxRefused,
              {"UIS_Tx fail", "RAZ2ivu[%d] Zorbelt_GetVersion--"}})},
      {"DFUMode", CALL(Zorbelt_DFUMode),
       Lines({{"RAZ2ivu[%d] Zorbelt_DFUMode++"},
              kTxRefused,
              {"UIS_Tx fail ", "RAZ2ivu[%d] Zorbelt_DFUMode--"}})},
  };
  return calls;
}

// The exit tag of each export, as the index-255 path writes it.
std::string ExitLine(const Call& call) {
  for (auto it = call.lines.rbegin(); it != call.lines.rend(); ++it) {
    if (it->rfind("RAZ2ivu[", 0) == 0 && it->find("--") != std::string::npos) return *it;
  }
  // The calls that leave without an exit line still write one after a rejected index.
  std::string entry = call.lines.front();
  return entry.replace(entry.size() - 2, 2, "--");
}

void FillOutputs() {
  std::memset(&g_spi, 0xA1, sizeof g_spi);
  std::memset(&g_trig, 0xA2, sizeof g_trig);
  std::memset(g_bytes, 0xA3, sizeof g_bytes);
  g_word = 0xA4A4A4A4;
  g_byte = 0xA5;
}

void ExpectOutputsUntouched(const char* name) {
  SPIConfig spi;
  TrigConfig trig;
  uint8_t bytes[64];
  std::memset(&spi, 0xA1, sizeof spi);
  std::memset(&trig, 0xA2, sizeof trig);
  std::memset(bytes, 0xA3, sizeof bytes);
  EXPECT_EQ(std::memcmp(&g_spi, &spi, sizeof spi), 0) << name;
  EXPECT_EQ(std::memcmp(&g_trig, &trig, sizeof trig), 0) << name;
  EXPECT_EQ(std::memcmp(g_bytes, bytes, sizeof bytes), 0) << name;
  EXPECT_EQ(g_word, 0xA4A4A4A4u) << name;
  EXPECT_EQ(g_byte, 0xA5) << name;
}

TEST(WineAdapter, IndexOutsideTheTableMakesNoRequest) {
  ScratchDirectory scratch;
  Dll dll;
  ASSERT_NE(dll.module(), nullptr);
  std::vector<std::string> expected;
  for (const Call& call : NoHandleCalls()) {
    FillOutputs();
    SetLastError(4242);
    EXPECT_EQ(call.run(dll, 255), 0) << call.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_UNIT))
        << call.name << ": no adapter there";
    ExpectOutputsUntouched(call.name);
    expected.push_back(WithIndex(call.lines.front(), 255));
    expected.push_back(WithIndex(ExitLine(call), 255));
  }
  // Type 4 is no version at all, whatever the index.
  auto get_version = dll.Get<decltype(Zorbelt_GetVersion)>("Zorbelt_GetVersion");
  SetLastError(4242);
  EXPECT_EQ(get_version(0, 4, reinterpret_cast<char*>(g_bytes)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  expected.push_back("RAZ2ivu[0] Zorbelt_GetVersion++");
  expected.push_back("RAZ2ivu[0] Zorbelt_GetVersion--");
  EXPECT_EQ(dll.Unload(), expected);
}

TEST(WineAdapter, SlotWithoutHandleFailsThroughTheRealWriteFile) {
  ScratchDirectory scratch;
  Dll dll;
  ASSERT_NE(dll.module(), nullptr);
  std::vector<std::string> expected;
  for (DeviceIndex index : {DeviceIndex{0}, DeviceIndex{9}}) {
    for (const Call& call : NoHandleCalls()) {
      FillOutputs();
      SetLastError(4242);
      EXPECT_EQ(call.run(dll, index), 0) << call.name;
      // The system's own code for a request on no handle; the FIFO read asks for none on a slot
      // without an adapter.
      EXPECT_EQ(GetLastError(), std::string(call.name) == "ReadFIFO"
                                    ? static_cast<DWORD>(ERROR_BAD_UNIT)
                                    : static_cast<DWORD>(ERROR_INVALID_HANDLE))
          << call.name;
      ExpectOutputsUntouched(call.name);
      for (const std::string& line : call.lines) expected.push_back(WithIndex(line, index));
    }
  }
  EXPECT_EQ(dll.Unload(), expected);
}

// One export given NULL for a pointer, and the line it writes (after "Zorbelt_").
struct NullCall {
  const char* line;
  std::function<uint8_t(const Dll&, DeviceIndex)> run;
};

const std::vector<NullCall>& NullPointerCalls() {
  static const std::vector<NullCall> calls = {
      {"GetSerialNo: no serial-number field given", CALL(Zorbelt_GetSerialNo, nullptr)},
      {"SPISetConfig: no SPIConfig record given", CALL(Zorbelt_SPISetConfig, nullptr)},
      {"SPIGetConfig: no SPIConfig record given", CALL(Zorbelt_SPIGetConfig, nullptr)},
      {"SPIRead: no receive buffer given", CALL(Zorbelt_SPIRead, g_bytes, 1, nullptr, 3, 100)},
      {"SPITransfer: no data to send given", CALL(Zorbelt_SPITransfer, nullptr, g_bytes, 4, 100)},
      {"SPIWrite: no data given", CALL(Zorbelt_SPIWrite, g_bytes, 1, nullptr, 8, 100)},
      {"GPIOGetConfig: no configuration word given", CALL(Zorbelt_GPIOGetConfig, nullptr)},
      {"GPIORead: no input byte given", CALL(Zorbelt_GPIORead, nullptr)},
      {"TrigSetConfig: no TrigConfig record given", CALL(Zorbelt_TrigSetConfig, nullptr)},
      {"TrigGetConfig: no TrigConfig record given", CALL(Zorbelt_TrigGetConfig, nullptr)},
      {"GetFIFOLeft: no byte count given", CALL(Zorbelt_GetFIFOLeft, nullptr)},
      {"ReadFIFO: no delivered count given", CALL(Zorbelt_ReadFIFO, g_bytes, 16, nullptr)},
      {"BuffRead: no data buffer given", CALL(Zorbelt_BuffRead, 0, nullptr, 8, 100)},
      {"BuffWrite: no data given", CALL(Zorbelt_BuffWrite, 0, nullptr, 8, 100)},
      {"GetVersion: no version buffer given", CALL(Zorbelt_GetVersion, 0, nullptr)},
  };
  return calls;
}

// NULL for a pointer the call reads or fills, on the real DLL: the call fails with a line of its
// own and ERROR_INVALID_PARAMETER, whatever the index.
TEST(WineAdapter, NullPointerArgumentsFailWithALineOfTheirOwn) {
  ScratchDirectory scratch;
  Dll dll;
  ASSERT_NE(dll.module(), nullptr);
  for (const NullCall& row : NullPointerCalls()) {
    for (const DeviceIndex index : {DeviceIndex{0}, DeviceIndex{255}}) {
      SetLastError(4242);
      EXPECT_EQ(row.run(dll, index), 0) << row.line;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << row.line;
    }
  }
  dll.Unload();
  const std::string log = ReadFileBytes("Zorbelt.log");
  for (const NullCall& row : NullPointerCalls()) {
    const std::string line = std::string("Zorbelt_") + row.line + "\r\n";
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      ++count;
    EXPECT_EQ(count, 2u) << row.line;
  }
}

}  // namespace
