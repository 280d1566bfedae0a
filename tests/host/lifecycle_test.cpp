// Load and unload of the real host library: the log's header, attach and detach lines, the
// footer, and a log that cannot be opened.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "frame/process_log.h"
#include "zorbelt/sim/bus.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs each test in a directory of its own, as the library writes its log to the current one.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("zorbelt-frame-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    setenv("ZORBELT_HOST_NAMESPACE", dir_.filename().c_str(), 1);
    zorbelt::sim::bus_remove_namespace();  // left by an earlier process with this ID, if any
  }
  void TearDown() override {
    zorbelt::sim::bus_remove_namespace();
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  static void LoadAndUnload() {
    void* library = dlopen(ZORBELT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_EQ(dlclose(library), 0);
  }
  fs::path previous_, dir_;
};

const char* const kHeader =
    "BUILD_VERSION: Zorbelt_DLL_V02\n"
    "BUILD_DATE: Jun  1 2017\n"
    "BUILD_TIME: 10:29:22\n"
    "\n";

TEST_F(LoadTest, LogHoldsHeaderAttachAndFooter) {
  LoadAndUnload();
  const std::string log = Slurp("Zorbelt.log");
  ASSERT_EQ(log.rfind(kHeader, 0), 0u) << log;
  const std::regex date_line(
      R"(-----------[ 0-9]{4}/[ 0-9]{2}/[ 0-9]{2} [ 0-9]{2}:[ 0-9]{2}:[ 0-9]{2}-----------\n)");
  const std::string rest = log.substr(std::string(kHeader).size());
  std::smatch match;
  ASSERT_TRUE(std::regex_search(rest, match, date_line, std::regex_constants::match_continuous))
      << log;
  const std::string after_date = match.suffix();
  EXPECT_EQ(after_date.rfind("Dll_Process_Attach++\n", 0), 0u) << log;
  EXPECT_NE(after_date.find("Dll_Process_Attach--\n"), std::string::npos) << log;
  // The monitor, if it had started, ends between the detach handler's entry and exit lines.
  const std::string footer = "Dll_Process_Detach--\n-----------      End       -----------\n";
  ASSERT_GE(log.size(), footer.size());
  EXPECT_EQ(log.substr(log.size() - footer.size()), footer) << log;
  const std::size_t entry = log.find("Dll_Process_Detach++\n");
  ASSERT_NE(entry, std::string::npos) << log;
  EXPECT_EQ(log.find("WM_DESTROY\n", 0), log.find("WM_DESTROY\n", entry)) << log;
}

// With the monitor in its loop (the first call waits for that), the unload's entry line comes
// first, then the monitor's end, then the rest of the footer.
TEST_F(LoadTest, DetachEntryLineComesBeforeTheMonitorsEnd) {
  void* library = dlopen(ZORBELT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto set_notify =
      reinterpret_cast<uint8_t (*)(uint8_t, void*)>(dlsym(library, "Zorbelt_SetUSBNotify"));
  ASSERT_NE(set_notify, nullptr);
  set_notify(1, nullptr);
  ASSERT_EQ(dlclose(library), 0);
  const std::string log = Slurp("Zorbelt.log");
  const std::string footer =
      "Dll_Process_Detach++\nWM_DESTROY\nDll_Process_Detach--\n"
      "-----------      End       -----------\n";
  ASSERT_GE(log.size(), footer.size());
  EXPECT_EQ(log.substr(log.size() - footer.size()), footer) << log;
}

TEST_F(LoadTest, SecondLoadReplacesTheLog) {
  { std::ofstream("Zorbelt.log") << "left over from before\n"; }
  LoadAndUnload();
  const std::string first = Slurp("Zorbelt.log");
  LoadAndUnload();
  const std::string second = Slurp("Zorbelt.log");
  EXPECT_EQ(first.find("left over"), std::string::npos);
  EXPECT_EQ(second.rfind(kHeader, 0), 0u);
  EXPECT_EQ(second.find(kHeader, 1), std::string::npos) << "the file was appended to";
}

TEST_F(LoadTest, UnopenableLogWritesNothingAndLoads) {
  fs::create_directory("Zorbelt.log");
  LoadAndUnload();
  EXPECT_TRUE(fs::is_directory("Zorbelt.log"));
  EXPECT_TRUE(fs::is_empty("Zorbelt.log"));
}

TEST(LogHeader, DateFieldsArePaddedWithSpaces) {
  const int file = memfd_create("zorbelt-header", MFD_CLOEXEC);
  SYSTEMTIME time{};
  time.wYear = 2024;
  time.wMonth = 3;
  time.wDay = 5;
  time.wHour = 9;
  time.wMinute = 7;
  time.wSecond = 4;
  zorbelt::WriteLogHeader(file, time);
  std::string header(256, '\0');
  const ssize_t got = pread(file, header.data(), header.size(), 0);
  close(file);
  header.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(header, std::string(kHeader) + "-----------2024/ 3/ 5  9: 7: 4-----------\n");
}

}  // namespace
