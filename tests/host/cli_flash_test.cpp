// The tool's data commands end to end: real processes over the simulated bus of the test's
// namespace. What a flash write keeps and sends, the chip's own geometry, output files that are
// whole or absent, ranges refused before any request, the tour's own adapter, Ctrl-C, and the
// progress a user sees on a terminal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>

#include "cli_support.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/faults.h"
#include "zorbelt/sim/protocol.h"
#include "zorbelt/sim/request_log.h"

namespace zorbelt::test {
namespace {

namespace sim = zorbelt::sim;
using Bytes = std::string;

constexpr const char* kSerial = kOneSerial;

class CliFlash : public ToolOnOneAdapter {
 protected:
  void chip_timing(uint32_t chip_erase_us) {
    sim::with_adapter(kSerial, [&](sim::AdapterState& s) {
      sim::flash_set_timing(s, {700, 45'000, 150'000, chip_erase_us});
    });
  }
  // The number of the last request the adapter has seen.
  uint32_t requests_so_far() {
    const std::vector<sim::RequestRecord> records = sim::bus_requests(kSerial);
    return records.empty() ? 0 : records.back().seq;
  }
  // The flash commands that read, program or erase, in order, from the SPI packets after request
  // `from` (status polls, write enables, ID and SFDP reads left out). `all`: the record must
  // still hold every request since `from`.
  std::vector<uint8_t> flash_commands(uint32_t from, bool all = true) {
    const std::vector<sim::RequestRecord> records = sim::bus_requests(kSerial);
    if (all) {
      EXPECT_TRUE(records.empty() || records.front().seq <= from + 1) << "the record overflowed";
    }
    std::vector<uint8_t> ops;
    for (const sim::RequestRecord& r : records) {
      if (r.seq <= from || r.kind != sim::RequestKind::Write || r.note != sim::Note::Command ||
          r.bytes[0] != sim::kClassSpi ||
          (r.bytes[1] != sim::kOpSpiRead && r.bytes[1] != sim::kOpSpiWrite))
        continue;
      const uint8_t op = r.bytes[8];
      if (op != 0x05 && op != 0x06 && op != 0x9F && op != 0x5A) ops.push_back(op);
    }
    return ops;
  }

  // Returns once the running tool has sent flash command `op` (after request `from`).
  void wait_until_sent(Child& tool, uint32_t from, uint8_t op) {
    for (;;) {
      const std::vector<uint8_t> ops = flash_commands(from, false);  // the latest are enough
      if (std::find(ops.begin(), ops.end(), op) != ops.end()) return;
      siginfo_t info{};
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOHANG | WNOWAIT),
                0);
      ASSERT_EQ(info.si_pid, 0) << "the tool ended before the work began: " << tool.finish().err;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// Bytes around the range, in the sectors or blocks a write must erase, are what they were.
TEST_F(CliFlash, WriteKeepsEveryByteOutsideItsRange) {
  const Bytes before = random_bytes(0x40000, 1);
  struct Case {
    uint32_t at;
    Bytes data;
  };
  const Case cases[] = {
      {0x10080, "HELLO"},                   // inside one sector
      {0x1FFF0, random_bytes(40, 2)},       // across a block boundary
      {0x20F00, random_bytes(0x10200, 3)},  // a whole block and parts of its neighbours
      {0x3FF00, Bytes(256, '\xFF')},        // blank bytes over data: needs an erase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    load(0, before);
    write_bytes(scratch_.file("data.bin"), c.data);
    const RunResult r = zorbelt({"flash", "write", std::to_string(c.at), "--file", "data.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("; verified\n"), std::string::npos) << r.out;
    Bytes expected = before;
    expected.replace(c.at, c.data.size(), c.data);
    EXPECT_TRUE(peek(0, 0x40000) == expected);
  }
}

// The erases and programs a write sends: the largest erase that pays, nothing for pages that
// hold the data, no program for pages meant to stay blank, and a read back unless --no-verify.
TEST_F(CliFlash, WriteSendsOnlyTheWorkTheNewContentNeeds) {
  Bytes sparse_block(0x10000, '\xFF');  // one page of data in each 4 KiB sector
  for (uint32_t s = 0; s < 0x10000; s += 0x1000) sparse_block.replace(s, 256, random_bytes(256, s));
  Bytes one_page(0x1000, '\xFF');
  one_page.replace(0, 256, random_bytes(256, 9));
  const Bytes page_16(16, 0x02);
  struct Case {
    const char* what;
    Bytes old_content;  // at 0x40000
    Bytes data;         // written at 0x40000
    std::vector<std::string> extra;
    std::vector<uint8_t> commands;
  };
  std::vector<uint8_t> sparse_ops = {0x03, 0xD8};
  sparse_ops.insert(sparse_ops.end(), 16, 0x02);
  sparse_ops.push_back(0x03);
  const Case cases[] = {
      {"same data again", one_page, one_page, {}, {0x03}},
      {"one page over a blank sector", "", one_page, {}, {0x03, 0x02, 0x03}},
      {"one page over a written sector",
       random_bytes(0x1000, 4),
       one_page,
       {},
       {0x03, 0x20, 0x02, 0x03}},
      {"a block over a written block", random_bytes(0x10000, 5), sparse_block, {}, sparse_ops},
      {"no read back", "", one_page, {"--no-verify"}, {0x03, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(zorbelt({"flash", "erase", "0x40000", "0x10000"}).status, 0);
    load(0x40000, c.old_content);
    write_bytes(scratch_.file("data.bin"), c.data);
    std::vector<std::string> args = {"flash", "write", "0x40000", "--file", "data.bin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const uint32_t from = requests_so_far();
    const RunResult r = zorbelt(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(flash_commands(from), c.commands);
    EXPECT_TRUE(peek(0x40000, static_cast<uint32_t>(c.data.size())) == c.data);
  }
}

TEST_F(CliFlash, EraseTakesTheLargestEraseThatFits) {
  struct Case {
    std::string address, length;
    std::vector<uint8_t> commands;
  };
  const Case cases[] = {
      {"0x1000", "0x1000", {0x20}},
      {"0x10000", "0x20000", {0xD8, 0xD8}},
      {"0xF000", "0x12000", {0x20, 0xD8, 0x20}},
      {"0", "0x1000000", {0xC7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.length);
    const uint32_t from = requests_so_far();
    const RunResult r = zorbelt({"flash", "erase", c.address, c.length});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(flash_commands(from), c.commands);
  }
}

// A range that is not whole erase units is refused, naming what its erase would take, unless
// --widen says to take it; the closing line and the document name the range erased.
TEST_F(CliFlash, AnEraseNeverWidensItsRangeInSilence) {
  const Bytes content = random_bytes(0x20000, 20);
  load(0x10000, content);
  uint32_t from = requests_so_far();
  RunResult r = zorbelt({"flash", "erase", "0x12345", "100"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("erasing it takes 0x012000..0x012FFF (4 KiB); give --widen"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(flash_commands(from), std::vector<uint8_t>{}) << "nothing erased";
  EXPECT_TRUE(peek(0x10000, 0x20000) == content);

  struct Case {
    std::vector<std::string> args;
    uint32_t first, bytes;
    std::string line;
  };
  const Case cases[] = {
      {{"0x12345", "100", "--widen"}, 0x12000, 0x1000, "erased 0x012000..0x012FFF (4 KiB) in "},
      {{"0x1F000", "0x2000", "--widen"}, 0x1F000, 0x2000, "erased 0x01F000..0x020FFF (8 KiB) in "},
      {{"0x10000", "0x10001", "--widen"},
       0x10000,
       0x11000,
       "erased 0x010000..0x020FFF (68 KiB) in "},
      {{"0x10000", "0x20000"}, 0x10000, 0x20000, "erased 0x010000..0x02FFFF (128 KiB) in "},
      {{"--chip"}, 0, 0x1000000, "erased 0x000000..0xFFFFFF (16 MiB) in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    load(0x10000, content);
    std::vector<std::string> args = {"flash", "erase"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = zorbelt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bus limit"), std::string::npos) << r.out;
    args.push_back("--json");
    load(0x10000, content);
    r = zorbelt(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["erased"]["address"], c.first) << r.out;
    EXPECT_EQ(doc["erased"]["bytes"], c.bytes) << r.out;
    // Every byte outside the range erased is as it was.
    const Bytes after = peek(0x10000, 0x20000);
    for (uint32_t i = 0; i < 0x20000; i += 0x100) {
      const uint32_t a = 0x10000 + i;
      const bool erased = a >= c.first && a < uint64_t{c.first} + c.bytes;
      ASSERT_TRUE(after.substr(i, 0x100) ==
                  (erased ? Bytes(0x100, '\xFF') : content.substr(i, 0x100)))
          << std::hex << a;
    }
  }
}

// What a write reports counts the pages of the range asked; the pages around it that its erases
// took and it wrote back are counted apart.
TEST_F(CliFlash, AWriteCountsThePagesOfItsRange) {
  struct Case {
    const char* what;
    Bytes old_content;  // at 0x10000, 64 KiB
    uint32_t at;
    Bytes data;
    int programmed, equal, blank, written_back;
  };
  const Bytes data_17 = random_bytes(17, 21);
  const Bytes written = random_bytes(0x10000, 22);
  Bytes same = written;
  same.replace(0x2345, 17, data_17);
  const Case cases[] = {
      {"17 bytes into a blank block", Bytes(0x10000, '\xFF'), 0x12345, data_17, 1, 0, 0, 0},
      {"17 bytes across a page boundary", Bytes(0x10000, '\xFF'), 0x123F8, data_17, 2, 0, 0, 0},
      {"17 bytes over written data", written, 0x12345, data_17, 1, 0, 0, 15},
      {"17 bytes already there", same, 0x12345, data_17, 0, 1, 0, 0},
      {"a blank page over written data", written, 0x12300, Bytes(256, '\xFF'), 0, 0, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(0x10000, c.old_content);
    write_bytes(scratch_.file("data.bin"), c.data);
    const RunResult r =
        zorbelt({"flash", "write", std::to_string(c.at), "--file", "data.bin", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["bytes"], c.data.size());
    EXPECT_EQ(doc["pages_programmed"], c.programmed) << r.out;
    EXPECT_EQ(doc["pages_equal"], c.equal) << r.out;
    EXPECT_EQ(doc["pages_blank"], c.blank) << r.out;
    EXPECT_EQ(doc["pages_written_back"], c.written_back) << r.out;
    Bytes expected = c.old_content;
    expected.replace(c.at - 0x10000, c.data.size(), c.data);
    EXPECT_TRUE(peek(0x10000, 0x10000) == expected);
  }
}

TEST_F(CliFlash, VerifyReportsEveryDifferingRange) {
  const Bytes content = random_bytes(0x1000, 6);
  load(0x3000, content);
  Bytes file = content;
  file[10] = static_cast<char>(~file[10]);
  for (int i = 100; i < 104; ++i) file[i] = static_cast<char>(~file[i]);
  file[4000] = static_cast<char>(~file[4000]);
  write_bytes(scratch_.file("file.bin"), file);
  RunResult r = zorbelt({"flash", "verify", "0x3000", "--file", "file.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("differs 0x00300A..0x00300A (1 bytes)\n"
                       "differs 0x003064..0x003067 (4 bytes)\n"
                       "differs 0x003FA0..0x003FA0 (1 bytes)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("differs at 0x00300A"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("6 bytes differ in 3 ranges"), std::string::npos) << r.err;

  // A write that cannot take (told the flash is erased when it is not) fails its own check.
  write_bytes(scratch_.file("zeros.bin"), Bytes(16, '\0'));
  write_bytes(scratch_.file("ones.bin"), Bytes(16, '\xFF'));
  ASSERT_EQ(zorbelt({"flash", "write", "0x8000", "--file", "zeros.bin"}).status, 0);
  r = zorbelt({"flash", "write", "0x8000", "--file", "ones.bin", "--no-erase", "--json"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("differs at 0x008000"), std::string::npos) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["differences"].size(), 1u) << r.out;
  EXPECT_EQ(doc["differences"][0]["bytes"], 16);
}

// A failed verify says so before anything else and lists the first 16 differing ranges
// (--all-ranges: every one); the document holds them all.
TEST_F(CliFlash, AFailedVerifySaysSoFirstAndCapsItsList) {
  const Bytes content = random_bytes(0x1000, 23);
  load(0x5000, content);
  Bytes file = content;
  for (int i = 0; i < 20; ++i) file[i * 100] = static_cast<char>(~file[i * 100]);
  write_bytes(scratch_.file("file.bin"), file);
  RunResult r = zorbelt({"flash", "verify", "0x5000", "--file", "file.bin"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("the flash differs from the file in 20 bytes, 20 ranges:\n", 0), 0u)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 16 + 1) << r.out;
  EXPECT_NE(r.out.find("differs 0x005000..0x005000 (1 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("... and 4 more ranges (--all-ranges lists every one)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("verified"), std::string::npos) << r.out;
  r = zorbelt({"flash", "verify", "0x5000", "--file", "file.bin", "--all-ranges"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 20) << r.out;
  EXPECT_NE(r.out.find("differs 0x00576C..0x00576C (1 bytes)\n"), std::string::npos) << r.out;
  r = zorbelt({"flash", "verify", "0x5000", "--file", "file.bin", "--json"});
  EXPECT_EQ(nlohmann::json::parse(r.out)["differences"].size(), 20u) << r.out;
  write_bytes(scratch_.file("same.bin"), content);
  r = zorbelt({"flash", "verify", "0x5000", "--file", "same.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("verified 4096 bytes in ", 0), 0u) << r.out;
}

// The size comes from the chip: its SFDP table, or the capacity byte of its JEDEC ID.
TEST_F(CliFlash, GeometryFromTheChip) {
  const Bytes tail = random_bytes(16, 7);
  load(0xFFFFF0, tail);
  for (const bool sfdp : {true, false}) {
    SCOPED_TRACE(sfdp);
    sim::with_adapter(kSerial, [&](sim::AdapterState& s) { sim::flash_set_sfdp(s, sfdp); });
    RunResult r = zorbelt({"flash", "id"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(sfdp ? "(16 MiB, from SFDP)" : "(16 MiB, from JEDEC ID)"),
              std::string::npos)
        << r.out;
    r = zorbelt({"flash", "read", "0xFFFFF0", "-o", "tail.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(scratch_.file("tail.bin")), tail);
    r = zorbelt({"flash", "read", "-o", "all.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(scratch_.file("all.bin")), 16u << 20);
  }
  RunResult r = zorbelt({"flash", "read", "0xFFFFF0", "17", "-o", "x.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("runs past"), std::string::npos) << r.err;
  // A user plugs a chip without SFDP with zorbelt-sim.
  ASSERT_EQ(run(ZORBELT_SIM, {"plug", "NS000001", "--no-sfdp"}, scratch_.path()).status, 0);
  r = zorbelt({"-s", "NS000001", "flash", "id"});
  EXPECT_NE(r.out.find("(16 MiB, from JEDEC ID)"), std::string::npos) << r.out << r.err;
}

// A failed command leaves the file it was to write as it was (or absent); devices are written
// in place and their errors reported.
TEST_F(CliFlash, OutputFilesAreWholeOrUntouched) {
  write_bytes(scratch_.file("kept.bin"), "old content");
  load(0, "0123456789ABCDEF");
  struct Case {
    std::vector<std::string> args;
    bool fault;  // the adapter fails the read
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"flash", "read", "0", "16", "-o", "/dev/full"},
       false,
       1,
       "cannot write /dev/full: No space left on device"},
      {{"buffer", "read", "0", "100", "-o", "/dev/full"},
       false,
       1,
       "cannot write /dev/full: No space left on device"},
      {{"flash", "read", "0", "16", "-o", "new.bin"}, true, 1, "failed"},
      {{"flash", "read", "0", "16", "-o", "kept.bin"}, true, 1, "failed"},
      {{"buffer", "read", "0", "16", "-o", "new.bin"}, true, 1, "failed"},
      {{"flash", "read", "0", "16", "-o", "no/such/folder/x.bin"}, false, 2, "cannot write"},
      {{"flash", "read", "0", "16", "-o", "/dev/null"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " -o " + c.args.back());
    if (c.fault) {
      ASSERT_TRUE(sim::bus_push_fault(kSerial, sim::fault_fail_now(sim::FaultMatch::Read, 31)));
    }
    const uint32_t from = requests_so_far();
    const RunResult r = zorbelt(c.args);
    sim::bus_clear_faults(kSerial);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(requests_so_far(), from);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch_.file("new.bin")));
    EXPECT_EQ(read_text(scratch_.file("kept.bin")), "old content");
  }
  ASSERT_EQ(zorbelt({"flash", "read", "0", "16", "-o", "kept.bin"}).status, 0);
  EXPECT_EQ(read_text(scratch_.file("kept.bin")), "0123456789ABCDEF");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(scratch_.path()))
    if (e.path().filename().string()[0] != '.' || e.path().extension() == ".part")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.bin", "state"})) << "no part files left";
}

TEST_F(CliFlash, RangesAreCheckedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"buffer", "write", "0xFFFF", "112233"}, "0xFFFF + 3 bytes runs past the end of the 64 KiB"},
      {{"buffer", "read", "0xFFF0", "17"}, "0xFFF0 + 17 bytes runs past the end of the 64 KiB"},
      {{"flash", "erase", "--chip", "0x10000"}, "--chip erases the whole chip and takes no ADDR"},
      {{"flash", "read", "0xFFFF00", "0x101", "-o", "x.bin"}, "runs past the 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const RunResult r = zorbelt(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(requests_so_far(), 0u);
  // The last bytes of the buffer are there to use.
  EXPECT_EQ(zorbelt({"buffer", "write", "0xFFFD", "112233"}).status, 0);
  EXPECT_NE(zorbelt({"buffer", "read", "0xFFFD", "3"}).out.find("11 22 33"), std::string::npos);
}

TEST_F(CliFlash, TourTouchesNoAdapterItWasNotGiven) {
  const Bytes content = random_bytes(0x1000, 8);
  load(0, content);
  RunResult r = zorbelt({"tour"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("plugged simulated adapter TOUR0001"), std::string::npos) << r.out;
  EXPECT_EQ(requests_so_far(), 0u);
  EXPECT_TRUE(peek(0, 0x1000) == content);

  r = zorbelt({"tour", "--adapter", kSerial});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("add --yes to go ahead"), std::string::npos) << r.err;
  r = zorbelt({"-s", kSerial, "tour"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(requests_so_far(), 0u);

  r = zorbelt({"tour", "--adapter", kSerial, "--yes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("plugged simulated adapter"), std::string::npos) << r.out;
  EXPECT_EQ(peek(0, 12), "hello, flash");
  const auto adapters = sim::bus_list();
  ASSERT_EQ(adapters.size(), 1u) << "the tour's own adapter is gone again";
}

// Ctrl-C (or SIGTERM) in the middle of the work: the adapter is closed, the line says how far.
TEST_F(CliFlash, InterruptClosesTheAdapterAndSaysHowFar) {
  chip_timing(60'000'000);
  struct Case {
    int signal;
    std::vector<std::string> args;
    uint8_t started;  // the flash command that shows the work is under way
    std::string how_far;
  };
  write_bytes(scratch_.file("image.bin"), random_bytes(0x40000, 10));
  const Case cases[] = {
      {SIGTERM, {"flash", "write", "0", "--file", "image.bin"}, 0x02, "wrote "},
      {SIGINT, {"flash", "erase", "--chip"}, 0xC7, "erased for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const uint32_t from = requests_so_far();
    Child tool(ZORBELT_CLI, c.args, scratch_.path());
    ASSERT_NO_FATAL_FAILURE(wait_until_sent(tool, from, c.started));
    ASSERT_EQ(kill(tool.pid(), c.signal), 0);
    const RunResult r = tool.finish();
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_NE(r.err.find("zorbelt: interrupted (" + c.how_far), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the adapter is closed\n"), std::string::npos) << r.err;
    const RunResult list = zorbelt({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(nlohmann::json::parse(list.out)["adapters"][0]["state"], "present") << list.out;
  }
  // The chip erase runs on in the chip, which answers nothing but its status meanwhile.
  const RunResult r = zorbelt({"flash", "id"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the flash is busy with earlier work"), std::string::npos) << r.err;
}

// Ctrl-C once the erases have begun: the bytes around the range that they took are programmed
// again before the tool stops, whether the chip was still erasing or programming had begun.
TEST_F(CliFlash, InterruptedWriteKeepsTheBytesAroundItsRange) {
  const Bytes before = random_bytes(0x60000, 13);
  const Bytes image = random_bytes(0x40000, 14);
  write_bytes(scratch_.file("image.bin"), image);
  Bytes written = before;  // what the flash would hold had the write run to its end
  written.replace(0x100, image.size(), image);
  for (const uint8_t started : {uint8_t{0xD8}, uint8_t{0x02}}) {
    SCOPED_TRACE(started);
    load(0, before);
    const uint32_t from = requests_so_far();
    Child tool(ZORBELT_CLI, {"flash", "write", "0x100", "--file", "image.bin"}, scratch_.path());
    ASSERT_NO_FATAL_FAILURE(wait_until_sent(tool, from, started));
    ASSERT_EQ(kill(tool.pid(), SIGINT), 0);
    const RunResult r = tool.finish();
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    EXPECT_NE(r.err.find("around the range that its erases took are written back"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(peek(0, 0x100) == before.substr(0, 0x100));
    EXPECT_TRUE(peek(0x40100, 0x20000 - 0x100) == before.substr(0x40100)) << "after the range";
    // Every byte inside the range is the old one, the new one, or erased.
    const Bytes now = peek(0x100, static_cast<uint32_t>(image.size()));
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != written[0x100 + i] && now[i] != before[0x100 + i] && now[i] != '\xFF') {
        ADD_FAILURE() << "byte 0x" << std::hex << 0x100 + i << " is neither old, new nor blank";
        break;
      }
  }
}

// The adapter (or the chip) fails while the first erase runs: the line names the bytes around the
// range that may be gone and a file holding what the flash held, and its command puts every byte
// back.
TEST_F(CliFlash, FailedWriteSavesWhatItsErasesTook) {
  const Bytes before = random_bytes(0x60000, 15);
  write_bytes(scratch_.file("image.bin"), random_bytes(0x40000, 16));
  enum class How { FailedReply, Unplugged, ChipStaysBusy };
  struct Case {
    const char* what;
    How how;
    std::string cause;
  };
  const Case cases[] = {
      {"a failed reply", How::FailedReply, "the system reported error 31"},
      {"unplugged", How::Unplugged, "the adapter was unplugged"},
      {"the chip stays busy", How::ChipStaysBusy, "the flash stayed busy beyond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Block erases long enough to fail in, still cheaper than sixteen sector erases; a chip that
    // tells no times is given 2 s for each.
    const bool slow = c.how == How::ChipStaysBusy;
    sim::with_adapter(kSerial, [&](sim::AdapterState& s) {
      sim::flash_set_timing(s, {700, 45'000, slow ? 2'500'000u : 600'000u, 1'000'000});
      sim::flash_set_sfdp(s, !slow);
    });
    load(0, before);
    const uint32_t from = requests_so_far();
    // Under --json (the unplug) the document tells the same.
    const bool json = c.how == How::Unplugged;
    std::vector<std::string> args = {"flash", "write", "0x100", "--file", "image.bin"};
    if (json) args.push_back("--json");
    Child tool(ZORBELT_CLI, args, scratch_.path());
    ASSERT_NO_FATAL_FAILURE(wait_until_sent(tool, from, 0xD8));
    if (c.how == How::Unplugged) {
      ASSERT_TRUE(sim::bus_unplug(kSerial));
    } else if (c.how == How::FailedReply) {
      ASSERT_TRUE(sim::bus_push_fault(kSerial, sim::fault_fail_now(sim::FaultMatch::Read, 31)));
    }
    const RunResult r = tool.finish();
    if (c.how == How::Unplugged) {
      ASSERT_TRUE(sim::bus_plug(kSerial));  // the flash is kept
    }
    sim::with_adapter(kSerial, [&](sim::AdapterState& s) {
      sim::flash_set_timing(s, sim::kDefaultFlashTiming);
      sim::flash_set_sfdp(s, true);
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the bytes outside the range at 0x000000..0x0000FF may be lost"),
              std::string::npos)
        << r.err;
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(
        r.err, saved,
        std::regex(R"(what 0x000000\.\.0x04FFFF held before this write is saved in (\S+); )"
                   R"(to write it back: zorbelt (-s \S+ flash write 0x000000 --file (\S+))\n)")))
        << r.err;
    const std::string file = saved[1];
    EXPECT_EQ(saved[3], file);
    EXPECT_EQ(std::filesystem::path(file).parent_path(), scratch_.file("state") + "/zorbelt")
        << "beside the runs' logs, not in one that later runs remove";
    EXPECT_TRUE(read_text(file) == before.substr(0, 0x50000)) << "exactly what was there";
    if (json) {
      auto doc = nlohmann::json::parse(r.out, nullptr, false);  // a missing key reads null
      EXPECT_EQ(doc["rescue"]["file"], file) << r.out;
      EXPECT_EQ(doc["rescue"]["address"], 0) << r.out;
      EXPECT_EQ(doc["rescue"]["bytes"], 0x50000) << r.out;
      EXPECT_EQ(doc["may_be_lost"], nlohmann::json::parse(R"([{"address": 0, "bytes": 256}])"))
          << r.out;
    }

    std::vector<std::string> command;
    std::istringstream words(saved[2].str());
    for (std::string w; words >> w;) command.push_back(w);
    // As the user would: again while the chip finishes the erase the failure left running.
    RunResult back = zorbelt(command);
    for (int tries = 0;
         tries < 100 && back.err.find("try again when it is done") != std::string::npos; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      back = zorbelt(command);
    }
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_TRUE(peek(0, 0x60000) == before) << "every byte as it was before the failed write";
  }
}

// On a terminal the bar moves with the work, short of 100 % until it is done, and says what is
// left; a chip erase (one command, minutes on a real chip) moves too.
TEST_F(CliFlash, ProgressMovesWithTheWork) {
  chip_timing(2'000'000);
  write_bytes(scratch_.file("image.bin"), random_bytes(0x100000, 12));
  struct Case {
    std::vector<std::string> args;
    std::string phase;
  };
  const Case cases[] = {
      {{"flash", "erase", "--chip"}, "erased"},
      {{"flash", "write", "0x100000", "--file", "image.bin"}, "erased"},
      {{"flash", "write", "0x200000", "--file", "image.bin"}, "wrote"},
  };
  const std::regex frame(R"(\r\[[= ]+\] +(\d+)% (\w+) +(\d+:\d\d left)?)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    load(0x100000, random_bytes(0x100000, 11));  // the first write has to erase
    const RunResult r = run_on_terminal(ZORBELT_CLI, c.args, scratch_.path());
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<int> shown;
    bool time_left = false;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), frame);
         it != std::sregex_iterator(); ++it) {
      if ((*it)[2] != c.phase) continue;
      shown.push_back(std::stoi((*it)[1]));
      time_left = time_left || (*it)[3].matched;
    }
    ASSERT_GE(shown.size(), 3u) << r.out;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << r.out;
    EXPECT_LT(shown.front(), 50) << r.out;
    EXPECT_LT(shown[shown.size() - 2], 100) << "100 % only once done\n" << r.out;
    EXPECT_TRUE(time_left) << r.out;
  }
}

// Erases of different sizes take different times for their bytes: the bar and the time left show
// the share of the expected time done, and agree with each other.
TEST_F(CliFlash, TheBarOfTimedWorkFollowsItsTime) {
  sim::with_adapter(kSerial, [](sim::AdapterState& s) {
    sim::flash_set_timing(s, {700, 512'000, 2'000'000, 1'000'000});
  });
  load(0x10000, random_bytes(0x14000, 13));
  // A 64 KiB block (2 s), then four 4 KiB sectors (0.5 s each): 80 % of the bytes in half the time.
  const RunResult r =
      run_on_terminal(ZORBELT_CLI, {"flash", "erase", "0x10000", "0x14000"}, scratch_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const double total = 2.0 + 4 * 0.512;
  const std::regex frame(R"(\r\[[= ]+\] +(\d+)% erased +(\d+):(\d\d) left)");
  int frames = 0, late = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), frame);
       it != std::sregex_iterator(); ++it) {
    const int shown = std::stoi((*it)[1]);
    const double left = std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]);
    ++frames;
    if (shown >= 55) ++late;
    // The time left is whole seconds: a second is a quarter of the work.
    EXPECT_NEAR(shown + 100 * left / total, 100, 20) << it->str().substr(1);
  }
  EXPECT_GE(frames, 10) << r.out;
  EXPECT_GE(late, 3) << "no frame after the block's erase\n" << r.out;
}

}  // namespace
}  // namespace zorbelt::test
