// The tool in pipelines and scripts: real processes over the simulated bus of the test's
// namespace, their stdout a file, a full device or a pipe. Data alone on stdout, every failed
// write of stdout reported, a closed pipe taken as Unix tools take it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/request_log.h"

namespace zorbelt::test {
namespace {

namespace sim = zorbelt::sim;
using Bytes = std::string;

class CliPipeline : public ToolOnOneAdapter {
 protected:
  std::size_t requests() { return sim::bus_requests(kOneSerial).size(); }
  // The state `zorbelt list` shows for the adapter ("present" once no program holds it open).
  std::string listed_state() {
    const RunResult r = zorbelt({"list"});
    const std::size_t at = r.out.find("0  ");
    return at == std::string::npos ? r.out : r.out.substr(at + 3, r.out.find(' ', at + 3) - at - 3);
  }
};

TEST_F(CliPipeline, DataGoesAloneToStdoutAndWordsToStderr) {
  const Bytes flash = random_bytes(32, 1);
  load(0x12340, flash);
  ASSERT_EQ(zorbelt({"buffer", "write", "0", "0102030405"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    Bytes data;
    std::string words;  // on stderr
  };
  // /dev/fd/1 is where /dev/stdout points.
  const Case cases[] = {
      {{"flash", "read", "0x12340", "32", "-o", "-"}, flash, "read 32 bytes in "},
      {{"flash", "read", "0x12340", "32", "-o", "/dev/fd/1"}, flash, "read 32 bytes in "},
      {{"buffer", "read", "0", "5", "-o", "-"}, "\x01\x02\x03\x04\x05", "read 5 bytes into stdout"},
      {{"buffer", "read", "0", "5", "--output", "/dev/fd/1"},
       "\x01\x02\x03\x04\x05",
       "read 5 bytes into stdout"},
      {{"fifo", "read", "-o", "-"}, "", "read 0 bytes into stdout"},
      {{"spi", "read", "--cmd", "03 01 23 40", "--len", "32", "-o", "-"},
       flash,
       "read 32 bytes into stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult r = zorbelt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.data) << "stdout holds " << r.out.size() << " bytes";
    EXPECT_NE(r.err.find("using adapter ZB000001"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("-"))) << "-o - made a file named -";
}

// One document on stdout and data on stdout cannot both be read back: refused before any request.
TEST_F(CliPipeline, JsonAndDataOnStdoutAreRefusedBeforeAnyRequest) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flash", "read", "0", "16", "-o", "-", "--json"},
        {"--json", "buffer", "read", "0", "4", "-o", "/dev/fd/1"},
        {"fifo", "read", "--json", "-o", "-"}}) {
    SCOPED_TRACE(args[1]);
    const std::size_t before = requests();
    const RunResult r = zorbelt(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--json and data on stdout"), std::string::npos) << r.err;
    EXPECT_EQ(requests(), before);
  }
}

// Whatever a command prints, a stdout that takes nothing fails the run: exit 1 and one line.
TEST_F(CliPipeline, AFailedWriteOfStdoutFailsTheRun) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"},
        {"info"},
        {"flash", "id", "--json"},
        {"buffer", "read", "0", "16"},
        {"flash", "read", "0", "0x10000", "-o", "-"},
        {"buffer", "read", "0", "16", "--json", "-o", "x.bin"},
        {"watch", "--count", "1"},
        {"--help"},
        {"--version"},
        {"list", "--json"},
        {"flash", "read", "0xFFFFFF", "2", "-o", "x.bin", "--json"}}) {  // an error's document
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult r = run_with_stdout(ZORBELT_CLI, args, scratch_.path(), full);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("zorbelt: cannot write stdout: No space left on device\n"),
              std::string::npos)
        << r.err;
    // Said once, with its cause: not again for a document that could not go there either.
    const std::string said = "cannot write stdout";
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
  }
  close(full);
  EXPECT_EQ(listed_state(), "present");
}

// A reader that goes away: the tool stops, closes the adapter and ends with the status SIGPIPE
// gives other tools, saying nothing (as `cat big | head -c 10` does).
TEST_F(CliPipeline, AClosedPipeEndsTheRunQuietly) {
  load(0, random_bytes(4096, 2));
  struct Case {
    std::vector<std::string> args;
    std::size_t read_first;  // bytes the reader takes before it closes its end
  };
  const Case cases[] = {
      {{"flash", "read", "-o", "-"}, 4096},
      {{"buffer", "read", "0", "0xFFFF"}, 10},
      {{"list"}, 0},
      {{"watch"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Bytes got;
    std::thread reader([&] {
      char block[512];
      while (got.size() < c.read_first) {
        const ssize_t n = read(fds[0], block, std::min(sizeof block, c.read_first - got.size()));
        if (n <= 0) break;
        got.append(block, static_cast<std::size_t>(n));
      }
      close(fds[0]);
    });
    if (c.read_first == 0) reader.join();
    const RunResult r = run_with_stdout(ZORBELT_CLI, c.args, scratch_.path(), fds[1]);
    close(fds[1]);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.err.find("zorbelt:"), std::string::npos) << r.err;
    EXPECT_EQ(got.size(), c.read_first);
    EXPECT_EQ(listed_state(), "present");
  }
}

// Runs beside a long one: the long one's log stays whatever the runs after it, and goes by count
// once it has ended.
TEST_F(CliPipeline, TheLogOfARunningProgramIsNeverPruned) {
  const std::string root = scratch_.file("state/zorbelt");
  Child watch(ZORBELT_CLI, {"watch"}, scratch_.path());
  ASSERT_TRUE(watch.wait_for_output("present 0 ZB000001"));
  std::vector<std::filesystem::path> runs;
  for (const auto& e : std::filesystem::directory_iterator(root)) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  const std::filesystem::path log = runs.front() / "Zorbelt.log";
  ASSERT_TRUE(std::filesystem::exists(log));
  for (int i = 0; i < 12; ++i) ASSERT_EQ(zorbelt({"list"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(log)) << "a running program's log was deleted";
  std::size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(root)) kept += e.is_directory();
  EXPECT_EQ(kept, 11u) << "the last ten runs and the running one";

  EXPECT_EQ(watch.end_with(SIGTERM).status, 0);
  ASSERT_EQ(zorbelt({"list"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(log)) << "an ended run goes by count";
  kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(root)) kept += e.is_directory();
  EXPECT_EQ(kept, 10u);
}

// An input that does not end (a pipe kept open, as /dev/zero never ends) is read no further than
// the command can use: the tool refuses it at once instead of reading on.
// An SPI read too long to show as hex is refused before any request unless it goes to a file
// (or stdout) with -o; one that does arrives there whole.
TEST_F(CliPipeline, ALongSpiReadGoesToItsOutput) {
  const Bytes flash = random_bytes(3 << 20, 3);
  load(0x100000, flash);
  const std::size_t before = requests();
  RunResult r = zorbelt({"spi", "read", "--cmd", "03 10 00 00", "--len", "0x100001"});
  EXPECT_EQ(r.status, 2) << r.out.size() << " bytes on stdout";
  EXPECT_NE(r.err.find("-o FILE"), std::string::npos) << r.err;
  EXPECT_EQ(requests(), before);

  r = zorbelt({"spi", "read", "--cmd", "03 10 00 00", "--len", "0x300000", "-o", "dump.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 3145728 bytes into dump.bin\n");
  EXPECT_TRUE(read_text(scratch_.file("dump.bin")) == flash);
  r = zorbelt({"spi", "read", "--cmd", "03 10 00 00", "--len", "0x300000", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == flash) << "stdout holds " << r.out.size() << " bytes";
  // The longest shown as hex: one line of it.
  r = zorbelt({"spi", "read", "--cmd", "03 10 00 00", "--len", "0x100000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 3u << 20);
  std::string first;
  for (int i = 0; i < 4; ++i) {
    static const char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(flash[i]);
    first += {digits[byte >> 4], digits[byte & 15], ' '};
  }
  EXPECT_EQ(r.out.substr(0, 12), first);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

TEST_F(CliPipeline, InputsAreReadNoFurtherThanTheCommandCanUse) {
  signal(SIGPIPE, SIG_IGN);  // the writer learns from EPIPE that the tool has stopped reading
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"buffer", "write", "0", "--file", "input"}, "input: more than 65535 bytes"},
      {{"trigger", "set", "--file", "input"}, "input: more than 56 bytes"},
      {{"flash", "write", "0xFFFFF0", "--file", "input"}, "input: more than 16 bytes"},
      {{"flash", "verify", "0", "--file", "input"}, "input: more than 16777216 bytes"},
  };
  const std::string fifo = scratch_.file("input");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::atomic<bool> tool_ended{false};
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      const std::string block(65536, '\0');
      for (int i = 0; i < 512 && write(fd, block.data(), block.size()) > 0; ++i) {
      }
      while (!tool_ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      close(fd);  // only now: the input has no end while the tool runs
    });
    const RunResult r = zorbelt(c.args);
    tool_ended.store(true);
    writer.join();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// An output file named through a symbolic link (as /dev/stdout names stdout's file) replaces the
// file the link points to; the link stays a link.
TEST_F(CliPipeline, AnOutputThroughALinkWritesTheFileItNames) {
  load(0, "0123456789ABCDEF");
  std::filesystem::create_directory(scratch_.file("real"));
  write_bytes(scratch_.file("real/image.bin"), "old");
  std::filesystem::create_symlink("real/image.bin", scratch_.file("link.bin"));
  const RunResult r = zorbelt({"flash", "read", "0", "16", "-o", "link.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(scratch_.file("link.bin")));
  EXPECT_EQ(read_text(scratch_.file("real/image.bin")), "0123456789ABCDEF");
}

// A file name need not be UTF-8 (Latin-1 "café.bin" here): the data is written, and the JSON
// document still comes, with U+FFFD where a byte is no UTF-8.
TEST_F(CliPipeline, AFileNameThatIsNoUtf8StillGetsItsJsonDocument) {
  load(0, "0123456789ABCDEF");
  const std::string name = "caf\xE9.bin";
  const RunResult r = zorbelt({"flash", "read", "0", "16", "-o", name, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(scratch_.file(name)), "0123456789ABCDEF");
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["file"], "caf\uFFFD.bin");
  EXPECT_EQ(doc["bytes"], 16);
}

}  // namespace
}  // namespace zorbelt::test
