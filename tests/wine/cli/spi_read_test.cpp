// zorbelt.exe's long SPI reads, run as a user runs them, against a simulated adapter on the
// virtual bus: the bytes reach a file, a redirected stdout and a pipe whole, as the chip holds
// them, and the file that holds the data during the read is gone after every run, failed or not.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "zorbelt/sim/faults.h"

namespace zorbelt::wine::e2e {
namespace {

namespace fs = std::filesystem;

// More than the tool shows as hex, and no whole number of pages, sectors or packets; from an
// address inside a sector, so the read crosses sectors at odd offsets.
constexpr uint32_t kAddress = 0x101234;
constexpr uint32_t kLength = (3u << 20) + 123;

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\'));
}

std::string ReadAll(HANDLE handle) {
  std::string bytes;
  char piece[65536];
  DWORD got = 0;
  while (ReadFile(handle, piece, sizeof piece, &got, nullptr) && got > 0) bytes.append(piece, got);
  return bytes;
}

// An inheritable handle for the child's standard output or error.
HANDLE CreateInheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A variable of this process's environment set for a scope (children inherit it), then restored.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    char before[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA(name, before, sizeof before);
    had_ = n > 0 && n < sizeof before;
    if (had_) before_.assign(before, n);
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~Environment() { SetEnvironmentVariableA(name_, had_ ? before_.c_str() : nullptr); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string before_;
};

// Where the tool's stdout goes, as a shell would arrange it.
enum class Stdout { File, Pipe };

// One zorbelt.exe, started in `folder` with its stdout redirected to a file or a pipe (read as it
// comes, as the next program of a pipeline would), its stderr to a file, and its state and
// temporary folders in `folder`.
class Tool {
 public:
  Tool(const std::string& folder, const std::string& arguments, Stdout to) : folder_(folder) {
    const std::string command = "\"" + ProgramDirectory() + "\\zorbelt.exe\" " + arguments;
    stderr_ = CreateInheritable(folder_ + "\\stderr.txt", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (to == Stdout::File) {
      out = CreateInheritable(folder_ + "\\stdout.bin", GENERIC_WRITE, CREATE_ALWAYS);
    } else {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      if (CreatePipe(&pipe_, &out, &inherit, 0))
        SetHandleInformation(pipe_, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = stderr_;
    PROCESS_INFORMATION started{};
    std::string line = command;
    // The tool's state folder and temporary folder: those of the test, for the child alone.
    const Environment state("ZORBELT_LOG_DIR", folder_ + "\\state");
    const Environment temp("TEMP", folder_ + "\\temp");
    const Environment tmp("TMP", folder_ + "\\temp");
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder_.c_str(),
                       &startup, &started)) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
    }
    CloseHandle(out);  // the child's copy is the only writer now: the pipe ends with the child
    if (pipe_ != nullptr) reader_ = std::thread([this] { piped_ = ReadAll(pipe_); });
  }
  ~Tool() {
    if (process_ != nullptr) Finish();
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  bool started() const { return process_ != nullptr; }
  HANDLE process() const { return process_; }

  struct Result {
    DWORD exit_code;
    std::string out;
    std::string err;
  };
  // Waits for the tool (up to the guard, then ends it) and takes what it wrote.
  Result Finish() {
    const DWORD code = WaitChild(process_);
    process_ = nullptr;
    CloseHandle(stderr_);
    Result result{code, {}, test::ReadFileBytes(folder_ + "\\stderr.txt")};
    if (reader_.joinable()) {
      reader_.join();
      CloseHandle(pipe_);
      result.out = std::move(piped_);
    } else {
      result.out = test::ReadFileBytes(folder_ + "\\stdout.bin");
    }
    return result;
  }

 private:
  std::string folder_;
  HANDLE process_ = nullptr;
  HANDLE stderr_ = INVALID_HANDLE_VALUE;
  HANDLE pipe_ = nullptr;
  std::thread reader_;
  std::string piped_;
};

class SpiRead : public OneAdapter {
 protected:
  void SetUp() override {
    OneAdapter::SetUp();
    // The tool opens the adapter itself: this process lets go of it.
    library_->CloseDevice(0);
    library_.Unload();
    // The tool's state folder, temporary folder (see Tool) and output folder.
    for (const char* name : {"state", "temp", "out"})
      fs::create_directory(fs::path(scratch_.path()) / name);
    chip_ = Pattern(kLength, 0x5C);
    Locked s(adapter());
    for (uint32_t i = 0; i < kLength; ++i) s->flash_inv[kAddress + i] = uint8_t(~chip_[i]);
    for (uint32_t sector = kAddress / sim::kFlashSectorSize;
         sector <= (kAddress + kLength - 1) / sim::kFlashSectorSize; ++sector)
      s->flash_dirty[sector / 8] = uint8_t(s->flash_dirty[sector / 8] | (1u << (sector % 8)));
  }

  std::string Read(const std::string& output, const std::string& more = "",
                   uint32_t length = kLength) const {
    char address[16];
    std::snprintf(address, sizeof address, "03%06X", kAddress);
    return more + "spi read --cmd " + address + " --len " + std::to_string(length) + " -o " +
           output;
  }
  std::string OutputFile() const { return scratch_.path() + "\\out\\data.bin"; }

  // Files the tool's runs left in its state folder beside the logs (each run's folder holds its
  // Zorbelt.log), and everything in its temporary folder.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    const fs::path root = fs::path(scratch_.path());
    for (const auto& entry : fs::recursive_directory_iterator(root / "state")) {
      const fs::path relative = entry.path().lexically_relative(root / "state");
      const bool log_folder = entry.is_directory() && relative.parent_path().empty() &&
                              relative.string().rfind("run-", 0) == 0;
      const bool log = entry.is_regular_file() && relative.filename() == "Zorbelt.log" &&
                       relative.parent_path().parent_path().empty();
      if (!log_folder && !log) left.push_back("state\\" + relative.string());
    }
    for (const auto& entry : fs::recursive_directory_iterator(root / "temp"))
      left.push_back("temp\\" + entry.path().lexically_relative(root / "temp").string());
    return left;
  }

  // The files directly in the state folder while a read runs: the data's file, if it has a name.
  std::vector<fs::path> FilesInState() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(scratch_.path()) / "state"))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }

  // A failed run: its status, the line that says why, and no output nor data left behind.
  void ExpectFailed(const Tool::Result& r, DWORD exit_code, const char* says) const {
    EXPECT_EQ(r.exit_code, exit_code) << r.err;
    if (says != nullptr) {
      const size_t line = r.err.find("zorbelt: ");
      EXPECT_TRUE(line != std::string::npos &&
                  r.err.compare(line + 9, std::strlen(says), says) == 0)
          << r.err;
    }
    EXPECT_FALSE(test::FileExists(OutputFile()));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }

  std::vector<uint8_t> chip_;
};

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The first offset where two byte strings differ, for a message that says where.
std::string FirstDifference(const std::string& got, const std::string& want) {
  const size_t n = std::min(got.size(), want.size());
  size_t at = 0;
  while (at < n && got[at] == want[at]) ++at;
  return "got " + std::to_string(got.size()) + " bytes, " + std::to_string(want.size()) +
         " expected; first difference at offset " + std::to_string(at);
}

TEST_F(SpiRead, TheBytesReachTheirOutputAsTheChipHoldsThem) {
  struct Case {
    const char* name;
    bool to_file;  // -o FILE; otherwise -o - with stdout redirected
    Stdout stdout_to;
  };
  const std::string want = AsText(chip_);
  for (const Case& c :
       {Case{"-o FILE", true, Stdout::File}, Case{"-o - > file", false, Stdout::File},
        Case{"-o - | program", false, Stdout::Pipe}}) {
    SCOPED_TRACE(c.name);
    DeleteFileA(OutputFile().c_str());
    Tool tool(scratch_.path(), Read(c.to_file ? "\"" + OutputFile() + "\"" : "-"), c.stdout_to);
    ASSERT_TRUE(tool.started()) << GetLastError();
    const Tool::Result r = tool.Finish();
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string data = c.to_file ? test::ReadFileBytes(OutputFile()) : r.out;
    EXPECT_TRUE(data == want) << FirstDifference(data, want);
    const std::string said = c.to_file ? r.out : r.err;
    EXPECT_NE(said.find("read " + std::to_string(kLength) + " bytes into "), std::string::npos)
        << "stdout:\n"
        << (c.to_file ? r.out : "(data)") << "\nstderr:\n"
        << r.err;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A read that fails, or a tool that is ended, on the way: the run says why where it can, and
// neither the data's file nor an output is left behind.
TEST_F(SpiRead, AReadThatFailsLeavesNothingBehind) {
  enum class Then { Wait, End, Unplug };  // what happens while the data phase is pending
  struct Case {
    const char* name;
    sim::Fault fault;
    Then then;
    DWORD exit_code;
    const char* says;  // on stderr: the line that starts "zorbelt: " goes on so
  };
  // The unplug last: the adapter is gone after it.
  const Case cases[] = {
      {"a short data phase", sim::fault_short(sim::FaultMatch::Read, 1000), Then::Wait, 1,
       "Zorbelt_SPIRead failed: fewer bytes moved than asked: 1000 of 3145851 bytes arrived"},
      {"the tool ended from outside", sim::fault_never(sim::FaultMatch::Read), Then::End, 0xE7,
       nullptr},
      {"an unplug", sim::fault_never(sim::FaultMatch::Read), Then::Unplug, 1,
       "Zorbelt_SPIRead failed: the adapter was unplugged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Locked s(adapter());
      sim::faults_clear(*s);
      ASSERT_TRUE(sim::fault_push(*s, c.fault));
    }
    Tool tool(scratch_.path(), Read("\"" + OutputFile() + "\"", "--timeout 60000 "), Stdout::File);
    ASSERT_TRUE(tool.started()) << GetLastError();
    if (c.then != Then::Wait) {
      ASSERT_TRUE(WaitForPendingRequest(adapter(), sim::RequestKind::Read));
      // The data's file while the read runs: named on Windows until it is closed, and as long
      // as the read.
      const std::vector<fs::path> files = FilesInState();
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(fs::file_size(files[0]), kLength) << files[0];
      if (c.then == Then::End) TerminateProcess(tool.process(), c.exit_code);
      if (c.then == Then::Unplug) Unplug(serial_);
    }
    ExpectFailed(tool.Finish(), c.exit_code, c.says);
  }
}

// A 32-bit tool cannot map a read of nearly 4 GiB: it says so as it says any lack of memory, and
// leaves no file of that size behind.
TEST_F(SpiRead, AReadLongerThanTheAddressSpaceIsNoMemory) {
  if (sizeof(void*) == 8) GTEST_SKIP() << "a 64-bit tool maps it, and reads it";
  Tool tool(scratch_.path(), Read("\"" + OutputFile() + "\"", "", UINT32_MAX), Stdout::File);
  ASSERT_TRUE(tool.started()) << GetLastError();
  ExpectFailed(tool.Finish(), 1, "not enough memory for this command; ask for less at a time");
}

}  // namespace
}  // namespace zorbelt::wine::e2e
