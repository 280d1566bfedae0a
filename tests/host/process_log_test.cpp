// The trace log as processes meet it: each process's log is its own while it runs, its lines are
// in the file however it ends, and a log name that is not a plain file is never written through.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli_support.h"
#include "zorbelt/sim/bus.h"

namespace fs = std::filesystem;
using zorbelt::test::Child;
using zorbelt::test::read_text;
using zorbelt::test::Scratch;
using zorbelt::test::write_bytes;

namespace {

constexpr char kHeaderStart[] = "BUILD_VERSION: Zorbelt_DLL_V02\n";
constexpr char kFooter[] = "Dll_Process_Detach--\n-----------      End       -----------\n";

std::string CallLine(int index) {
  return "RAZ2ivu[" + std::to_string(index) + "] Zorbelt_GetVersion--\n";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each test on a bus of its own, which the programs it starts share.
class ProcessLog : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    setenv("ZORBELT_HOST_NAMESPACE",
           ("log-" + std::string(info->name()) + "-" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override { zorbelt::sim::bus_remove_namespace(); }

  // Starts the program in the scratch directory and waits until it has loaded the library.
  Child& Start(Child& child) {
    EXPECT_TRUE(child.wait_for_output("ready\n"));
    return child;
  }
  static void Call(Child& child, int index, int times = 1) {
    const std::string before = child.out();
    child.send("call " + std::to_string(index) + " " + std::to_string(times) + "\n");
    ASSERT_TRUE(child.wait_for_output(before + "done\n"));
  }
  Scratch scratch_;
};

TEST_F(ProcessLog, ASecondProcessWritesALogOfItsOwn) {
  Child first(ZORBELT_LOG_WRITER, {}, scratch_.path());
  Start(first);
  Call(first, 1);
  {
    // Starts, traces and ends while the first one still writes its log.
    Child second(ZORBELT_LOG_WRITER, {}, scratch_.path());
    Start(second);
    Call(second, 2);
    const pid_t pid = second.pid();
    ASSERT_EQ(second.finish().status, 0);
    const std::string own = read_text(scratch_.file("Zorbelt-" + std::to_string(pid) + ".log"));
    EXPECT_EQ(own.rfind(kHeaderStart, 0), 0u) << own;
    EXPECT_EQ(Count(own, CallLine(2)), 1u) << own;
    EXPECT_EQ(Count(own, CallLine(1)), 0u) << own;
    EXPECT_TRUE(EndsWith(own, kFooter)) << own;
  }
  Call(first, 3);
  ASSERT_EQ(first.finish().status, 0);
  const std::string log = read_text(scratch_.file("Zorbelt.log"));
  EXPECT_EQ(log.rfind(kHeaderStart, 0), 0u) << log;
  EXPECT_EQ(Count(log, kHeaderStart), 1u) << log;
  EXPECT_EQ(Count(log, CallLine(1)), 1u) << log;
  EXPECT_EQ(Count(log, CallLine(3)), 1u) << log;
  EXPECT_EQ(Count(log, CallLine(2)), 0u) << log;
  EXPECT_TRUE(EndsWith(log, kFooter)) << log;

  // With no other writer left, the next process takes "Zorbelt.log" again, emptied.
  Child third(ZORBELT_LOG_WRITER, {}, scratch_.path());
  Start(third);
  Call(third, 4);
  ASSERT_EQ(third.finish().status, 0);
  const std::string again = read_text(scratch_.file("Zorbelt.log"));
  EXPECT_EQ(Count(again, CallLine(4)), 1u) << again;
  EXPECT_EQ(Count(again, CallLine(1)), 0u) << again;
  EXPECT_FALSE(fs::exists(scratch_.file("Zorbelt-" + std::to_string(third.pid()) + ".log")));
}

// Two processes trace at once, thousands of lines each: neither file holds a line of the other.
TEST_F(ProcessLog, ProcessesTracingAtOnceNeverMixTheirLines) {
  Child first(ZORBELT_LOG_WRITER, {}, scratch_.path());
  Child second(ZORBELT_LOG_WRITER, {}, scratch_.path());
  Start(first);
  Start(second);
  first.send("call 1 2000\n");
  second.send("call 2 2000\n");
  ASSERT_TRUE(first.wait_for_output("done\n"));
  ASSERT_TRUE(second.wait_for_output("done\n"));
  ASSERT_EQ(first.finish().status, 0);
  ASSERT_EQ(second.finish().status, 0);
  // Whichever came first holds "Zorbelt.log".
  std::string logs[2];
  const pid_t pids[2] = {first.pid(), second.pid()};
  int own = 0;
  for (int i = 0; i < 2; ++i) {
    const std::string name = scratch_.file("Zorbelt-" + std::to_string(pids[i]) + ".log");
    if (fs::exists(name)) {
      logs[i] = read_text(name);
      ++own;
    }
  }
  ASSERT_EQ(own, 1);
  for (std::string& log : logs)
    if (log.empty()) log = read_text(scratch_.file("Zorbelt.log"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Count(logs[i], CallLine(i + 1)), 2000u);
    EXPECT_EQ(Count(logs[i], CallLine(2 - i)), 0u);
    EXPECT_EQ(Count(logs[i], kHeaderStart), 1u);
    EXPECT_TRUE(EndsWith(logs[i], kFooter));
  }
}

// A process that ends without unloading the library (a crash, a kill) leaves every line it
// traced.
TEST_F(ProcessLog, LinesOutliveAProcessThatEndsAbruptly) {
  struct Ending {
    const char* how;
    int status;
  };
  for (const Ending& ending : {Ending{"crash", 3}, Ending{"SIGKILL", 128 + SIGKILL}}) {
    SCOPED_TRACE(ending.how);
    Child child(ZORBELT_LOG_WRITER, {}, scratch_.path());
    Start(child);
    Call(child, 5);
    const std::string how = ending.how;
    const int status = how == "crash" ? (child.send("crash\n"), child.finish().status)
                                      : child.end_with(SIGKILL).status;
    EXPECT_EQ(status, ending.status);
    const std::string log = read_text(scratch_.file("Zorbelt.log"));
    EXPECT_EQ(log.rfind(kHeaderStart, 0), 0u) << log;
    EXPECT_EQ(Count(log, CallLine(5)), 1u) << log;
    EXPECT_EQ(Count(log, "Dll_Process_Detach"), 0u) << log;
  }
}

// A log name that is a link, or a FIFO, is neither followed nor written nor waited on: the
// program runs to its end with no log at all, and leaves what the name stands for as it was.
TEST_F(ProcessLog, ALogNameThatIsNoPlainFileIsLeftAlone) {
  const std::string log = scratch_.file("Zorbelt.log");
  const std::string victim = scratch_.file("precious.txt");
  const std::string nowhere = scratch_.file("nowhere.txt");
  struct Case {
    const char* what;
    std::string link_to;  // empty: a FIFO
  };
  const Case cases[] = {{"link to a file", victim}, {"link to nothing", nowhere}, {"FIFO", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(victim, "the user's own words\n");
    fs::remove(log);
    if (c.link_to.empty()) {
      ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    } else {
      fs::create_symlink(c.link_to, log);
    }
    // A FIFO with a reader, as one that someone watches: the open itself would not fail.
    const int reader = c.link_to.empty() ? open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    Child child(ZORBELT_LOG_WRITER, {}, scratch_.path());
    Start(child);
    Call(child, 6, 3000);  // far more than a FIFO holds
    const pid_t pid = child.pid();
    EXPECT_EQ(child.finish().status, 0);
    if (reader >= 0) close(reader);
    EXPECT_EQ(read_text(victim), "the user's own words\n");
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_FALSE(fs::exists(scratch_.file("Zorbelt-" + std::to_string(pid) + ".log")));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log)));
  }
}

}  // namespace
