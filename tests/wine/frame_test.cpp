// The real Zorbelt.dll under Wine: what it exports, and the log a load and an unload leave, with
// the CR LF line ends of a text-mode stream on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "wine_test_support.h"

using zorbelt::test::ReadFileBytes;
using zorbelt::test::ScratchDirectory;

namespace {

std::vector<std::string> ExpectedExports() {
  std::vector<std::string> names;
  std::stringstream list(ZORBELT_EXPORT_NAMES);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// The log is complete once the module is gone from the process.
void WaitUntilUnloaded() {
  ASSERT_TRUE(zorbelt::test::WaitUntilLibraryUnloaded()) << "the library stayed loaded";
}

void LoadAndUnload() {
  HMODULE library = LoadLibraryA("Zorbelt.dll");
  ASSERT_NE(library, nullptr) << GetLastError();
  ASSERT_TRUE(FreeLibrary(library));
  WaitUntilUnloaded();
}

const char* const kHeader =
    "BUILD_VERSION: Zorbelt_DLL_V02\r\n"
    "BUILD_DATE: Jun  1 2017\r\n"
    "BUILD_TIME: 10:29:22\r\n"
    "\r\n";
// The unload comes once the monitor is in its loop (the library holds itself until then), so the
// monitor's end lies between the detach handler's entry and exit lines.
const char* const kFooter =
    "Dll_Process_Detach++\r\nWM_DESTROY\r\nDll_Process_Detach--\r\n"
    "-----------      End       -----------\r\n";

TEST(WineFrame, ExportsExactlyTheZorbeltFunctions) {
  ScratchDirectory scratch;
  HMODULE library = LoadLibraryA("Zorbelt.dll");
  ASSERT_NE(library, nullptr);
  std::vector<std::string> exported = zorbelt::test::ExportedNames(library);
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, ExpectedExports());
  for (const std::string& name : ExpectedExports()) {
    EXPECT_NE(GetProcAddress(library, name.c_str()), nullptr) << name;
  }
  FreeLibrary(library);
  WaitUntilUnloaded();
}

TEST(WineFrame, LogHoldsHeaderDateAttachAndFooterWithCrLf) {
  ScratchDirectory scratch;
  LoadAndUnload();
  const std::string log = ReadFileBytes("Zorbelt.log");
  ASSERT_EQ(log.rfind(kHeader, 0), 0u) << log;
  const std::regex date(
      "-----------[ 0-9]{4}/[ 0-9]{2}/[ 0-9]{2} [ 0-9]{2}:[ 0-9]{2}:[ 0-9]{2}-----------\r\n"
      "Dll_Process_Attach\\+\\+\r\n");
  std::smatch match;
  const std::string rest = log.substr(std::string(kHeader).size());
  ASSERT_TRUE(std::regex_search(rest, match, date, std::regex_constants::match_continuous)) << log;
  EXPECT_NE(log.find("Dll_Process_Attach--\r\n"), std::string::npos) << log;
  ASSERT_GT(log.size(), std::string(kFooter).size());
  EXPECT_EQ(log.substr(log.size() - std::string(kFooter).size()), kFooter) << log;
  EXPECT_EQ(log.find("\n\n"), std::string::npos) << "a bare line feed reached the file";
}

TEST(WineFrame, SecondLoadReplacesTheLog) {
  ScratchDirectory scratch;
  LoadAndUnload();
  LoadAndUnload();
  const std::string log = ReadFileBytes("Zorbelt.log");
  EXPECT_EQ(log.rfind(kHeader, 0), 0u);
  EXPECT_EQ(log.find(kHeader, 1), std::string::npos) << "the second load appended";
}

TEST(WineFrame, DirectoryInPlaceOfTheLogLoadsAndWritesNothing) {
  ScratchDirectory scratch;
  ASSERT_TRUE(CreateDirectoryA("Zorbelt.log", nullptr));
  HMODULE library = LoadLibraryA("Zorbelt.dll");
  ASSERT_NE(library, nullptr);
  using SetNotify = uint8_t(__cdecl*)(uint8_t, void*);
  auto set_notify = zorbelt::test::Export<SetNotify>(library, "Zorbelt_SetUSBNotify");
  ASSERT_NE(set_notify, nullptr);
  EXPECT_EQ(set_notify(1, nullptr), 0);  // works, and has nowhere to trace
  ASSERT_TRUE(FreeLibrary(library));
  WaitUntilUnloaded();
  EXPECT_TRUE(GetFileAttributesA("Zorbelt.log") & FILE_ATTRIBUTE_DIRECTORY);
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA("Zorbelt.log\\*", &entry);
  int entries = 0;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      ++entries;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  EXPECT_LE(entries, 2) << "only . and .. belong in it";
}

}  // namespace

namespace {

// An unload that comes before the monitor thread has even started must neither hang nor leave a
// thread to start in unmapped code, and a later load must get a working monitor again.
TEST(WineFrame, ImmediateUnloadRoundsLeaveAWorkingLibrary) {
  ScratchDirectory scratch;
  for (int round = 0; round < 60; ++round) {
    LoadAndUnload();
    if (HasFatalFailure()) return;
  }
  HMODULE library = LoadLibraryA("Zorbelt.dll");
  ASSERT_NE(library, nullptr);
  EXPECT_NE(zorbelt::test::WaitForMonitorWindow(), nullptr)
      << "the reloaded library has no monitor window";
  ASSERT_TRUE(FreeLibrary(library));
  WaitUntilUnloaded();
  EXPECT_EQ(zorbelt::test::FindMonitorWindow(), nullptr) << "the window outlived the unload";
}

}  // namespace
