// The flash commands on several adapters at once, end to end: real tool processes over the
// simulated bus of the test's namespace, one worker thread per adapter in the tool. A write with
// one adapter failing half-way, a read into one file per adapter, the choice of adapters refused
// before any request, and Ctrl-C.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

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

const std::vector<std::string> kSerials = {"ZB000001", "ZB000002", "ZB000003", "ZB000004"};

class CliGang : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus_remove_namespace();
    setenv("XDG_STATE_HOME", scratch_.file("state").c_str(), 1);
    for (const std::string& s : kSerials) ASSERT_TRUE(sim::bus_plug(s.c_str()));
  }
  void TearDown() override { sim::bus_remove_namespace(); }

  RunResult zorbelt(const std::vector<std::string>& args) {
    return run(ZORBELT_CLI, args, scratch_.path());
  }
  void load(const std::string& serial, uint32_t at, const Bytes& bytes) {
    sim::with_adapter(serial.c_str(), [&](sim::AdapterState& s) {
      sim::flash_load(s, at, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
    });
  }
  Bytes peek(const std::string& serial, uint32_t at, uint32_t n) {
    Bytes out(n, '\0');
    sim::with_adapter(serial.c_str(), [&](sim::AdapterState& s) {
      sim::flash_peek(s, at, reinterpret_cast<uint8_t*>(out.data()), n);
    });
    return out;
  }
  void block_erase_us(const std::string& serial, uint32_t us) {
    sim::with_adapter(serial.c_str(), [&](sim::AdapterState& s) {
      sim::flash_set_timing(s, {700, 45'000, us, 1'000'000});
    });
  }
  uint32_t requests_so_far(const std::string& serial) {
    const std::vector<sim::RequestRecord> records = sim::bus_requests(serial.c_str());
    return records.empty() ? 0 : records.back().seq;
  }
  // Returns once the running tool has sent flash command `op` to `serial`.
  void wait_until_sent(Child& tool, const std::string& serial, uint8_t op) {
    for (;;) {
      for (const sim::RequestRecord& r : sim::bus_requests(serial.c_str()))
        if (r.kind == sim::RequestKind::Write && r.note == sim::Note::Command &&
            r.bytes[0] == sim::kClassSpi && r.bytes[1] == sim::kOpSpiWrite && r.bytes[8] == op)
          return;
      siginfo_t info{};
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOHANG | WNOWAIT),
                0);
      ASSERT_EQ(info.si_pid, 0) << "the tool ended before the work began: " << tool.finish().err;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The table's row for `serial`: result, bytes, the rest of the line.
  static std::smatch row(const std::string& out, const std::string& serial) {
    std::smatch m;
    std::regex_search(out, m, std::regex(serial + R"( +(\w+) +(\S+) +[0-9.]+ s +(.*)\r?\n)"));
    return m;
  }

  Scratch scratch_;
};

// One adapter of four fails once its erases have begun (unplugged, or a reply the system fails):
// the other three hold the image and every byte around it, read back and verified; the failing
// one's flash as it was is in its rescue file, which the table names; the run exits 1.
TEST_F(CliGang, WriteOnFourAdaptersWithOneFailingHalfWay) {
  const Bytes image = random_bytes(0x40000, 2);
  write_bytes(scratch_.file("image.bin"), image);
  const std::string failing = kSerials[2];
  enum class How { Unplugged, FailedReply };
  for (const How how : {How::Unplugged, How::FailedReply}) {
    const bool json = how == How::FailedReply;
    SCOPED_TRACE(json ? "a failed reply, --json" : "unplugged");
    std::vector<Bytes> before;
    for (std::size_t i = 0; i < kSerials.size(); ++i) {
      before.push_back(random_bytes(0x60000, 10 + static_cast<unsigned>(i)));
      load(kSerials[i], 0, before.back());
    }
    block_erase_us(failing, 600'000);  // time to fail in, once its first erase is sent
    std::vector<std::string> args = {"flash", "write", "0x100", "--file", "image.bin"};
    for (const std::string& s : kSerials) args.insert(args.end(), {"-s", s});
    if (json) args.push_back("--json");
    Child tool(ZORBELT_CLI, args, scratch_.path());
    ASSERT_NO_FATAL_FAILURE(wait_until_sent(tool, failing, 0xD8));
    if (how == How::Unplugged) {
      ASSERT_TRUE(sim::bus_unplug(failing.c_str()));
    } else {
      ASSERT_TRUE(
          sim::bus_push_fault(failing.c_str(), sim::fault_fail_now(sim::FaultMatch::Read, 31)));
    }
    const RunResult r = tool.finish();
    if (how == How::Unplugged) {
      ASSERT_TRUE(sim::bus_plug(failing.c_str()));  // the flash is kept
    }
    block_erase_us(failing, sim::kDefaultFlashTiming.block_erase_us);
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    for (std::size_t i = 0; i < kSerials.size(); ++i) {
      if (kSerials[i] == failing) continue;
      SCOPED_TRACE(kSerials[i]);
      Bytes written = before[i];
      written.replace(0x100, image.size(), image);
      EXPECT_TRUE(peek(kSerials[i], 0, 0x60000) == written) << "the image, and every byte around";
    }
    std::string rescue;
    if (json) {
      const auto doc = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_TRUE(doc.is_object()) << r.out;
      ASSERT_EQ(doc["adapters"].size(), kSerials.size()) << r.out;
      EXPECT_EQ(doc["succeeded"], 3);
      EXPECT_EQ(doc["status"], 1);
      for (const auto& entry : doc["adapters"]) {
        const bool ok = entry["serial"] != failing;
        EXPECT_EQ(entry["result"], ok ? "ok" : "failed") << entry;
        EXPECT_EQ(entry.value("verified", false), ok) << entry;
        if (!ok) {
          EXPECT_TRUE(entry["cause"].get<std::string>().starts_with("the system reported error 31"))
              << entry;
          rescue = entry["rescue"].value("file", "");
        }
      }
    } else {
      for (const std::string& s : kSerials) {
        const std::smatch m = row(r.out, s);
        ASSERT_FALSE(m.empty()) << s << " has no row:\n" << r.out;
        EXPECT_EQ(m[1], s == failing ? "failed" : "ok") << m[0];
        if (s != failing) {
          EXPECT_EQ(m[2], std::to_string(image.size())) << m[0];
        }
      }
      const std::string cause = row(r.out, failing)[3];
      EXPECT_NE(cause.find("the adapter was unplugged"), std::string::npos) << cause;
      std::smatch saved;
      ASSERT_TRUE(std::regex_search(cause, saved, std::regex(R"(is saved in (\S+);)"))) << cause;
      rescue = saved[1];
    }
    ASSERT_FALSE(rescue.empty());
    EXPECT_NE(rescue.find(failing), std::string::npos) << "named after its adapter: " << rescue;
    EXPECT_TRUE(read_text(rescue) == before[2].substr(0, 0x50000)) << "what it held before";
    std::filesystem::remove(rescue);
  }
}

// Each adapter's chip goes to the file its serial names.
TEST_F(CliGang, ReadWritesOneFilePerAdapterEqualToItsChip) {
  std::vector<Bytes> chips;
  for (std::size_t i = 0; i < kSerials.size(); ++i) {
    chips.push_back(random_bytes(0x30000, 30 + static_cast<unsigned>(i)));
    load(kSerials[i], 0x1000, chips.back());
  }
  const RunResult r =
      zorbelt({"flash", "read", "0x1000", "0x30000", "-o", "chip-{serial}.bin", "--all", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["adapters"].size(), kSerials.size());
  for (std::size_t i = 0; i < kSerials.size(); ++i) {
    SCOPED_TRACE(kSerials[i]);
    const std::string file = "chip-" + kSerials[i] + ".bin";
    EXPECT_TRUE(read_text(scratch_.file(file)) == chips[i]);
    const auto& entry = doc["adapters"][i];
    EXPECT_EQ(entry["serial"], kSerials[i]);
    EXPECT_EQ(entry["file"], file);
    EXPECT_EQ(entry["bytes"], chips[i].size());
  }
}

// A choice of adapters that cannot stand is refused with exit 2 before any adapter gets a
// request; so is a read that would put every adapter's chip into one file.
TEST_F(CliGang, ChoiceOfAdaptersIsRefusedBeforeAnyRequest) {
  write_bytes(scratch_.file("image.bin"), random_bytes(0x1000, 3));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string a = kSerials[0], b = kSerials[1];
  const Case cases[] = {
      {{"flash", "write", "0", "--file", "image.bin", "-s", a, "-s", b, "-s", a},
       "-s " + a + " names the same adapter twice"},
      {{"flash", "erase", "0", "4096", "-s", a, "-s", "ZB00000"},
       "no adapter with serial number ZB00000 is present"},
      {{"flash", "verify", "0", "--file", "image.bin", "-s", a, "-s", "zb000002"},
       "no adapter with serial number zb000002 is present"},
      {{"flash", "read", "0", "4096", "-o", "chip.bin", "--all"}, "holds {serial}"},
      {{"flash", "read", "0", "4096", "-o", "chip.bin", "-s", a, "-s", b}, "holds {serial}"},
      {{"flash", "write", "0", "--file", "missing.bin", "--all"}, "missing.bin"},
      {{"flash", "erase", "0", "4096", "-s", a, "-s", b, "-i", "1"}, "-i chooses one adapter"},
      {{"flash", "erase", "0", "4096", "-s", a, "--all"}, "with -s or with --all, not both"},
      {{"gpio", "read", "-s", a, "-s", b}, "this command works on one"},
      {{"flash", "id", "--all"}, "this command works on one"},
  };
  std::vector<uint32_t> before;
  for (const std::string& s : kSerials) before.push_back(requests_so_far(s));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ": " + c.says);
    const RunResult r = zorbelt(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  for (std::size_t i = 0; i < kSerials.size(); ++i)
    EXPECT_EQ(requests_so_far(kSerials[i]), before[i]) << kSerials[i] << " got a request";
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("chip.bin")));
}

// Ctrl-C stops every worker at its next step; each row says how far its adapter got, the bytes
// around the range its erases took are written back, and every adapter is closed.
TEST_F(CliGang, InterruptStopsEveryWorkerAndSaysHowFar) {
  const Bytes image = random_bytes(0x40000, 4);
  write_bytes(scratch_.file("image.bin"), image);
  for (const std::string& s : kSerials) {
    load(s, 0, random_bytes(0x60000, 5));
    block_erase_us(s, 400'000);
  }
  Child tool(ZORBELT_CLI, {"flash", "write", "0x100", "--file", "image.bin", "--all"},
             scratch_.path());
  for (const std::string& s : kSerials) ASSERT_NO_FATAL_FAILURE(wait_until_sent(tool, s, 0xD8));
  ASSERT_EQ(kill(tool.pid(), SIGINT), 0);
  const RunResult r = tool.finish();
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
  for (const std::string& s : kSerials) {
    const std::smatch m = row(r.out, s);
    ASSERT_FALSE(m.empty()) << s << " has no row:\n" << r.out;
    EXPECT_EQ(m[1], "interrupted") << m[0];
    EXPECT_NE(m[3].str().find("interrupted (erased "), std::string::npos) << m[0];
    EXPECT_NE(m[3].str().find("are written back"), std::string::npos) << m[0];
    EXPECT_TRUE(peek(s, 0, 0x100) == random_bytes(0x60000, 5).substr(0, 0x100)) << s;
  }
  const RunResult list = zorbelt({"list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto listed = nlohmann::json::parse(list.out);
  for (const auto& a : listed["adapters"]) EXPECT_EQ(a["state"], "present") << a;
}

// On a terminal each adapter has a line of its own with its own bar, redrawn in place (the cursor
// goes back up over the lines), and at the end its closing line; then the table.
TEST_F(CliGang, TerminalShowsEachAdapterOnALineOfItsOwn) {
  write_bytes(scratch_.file("image.bin"), random_bytes(0x40000, 6));
  const std::vector<std::string> two = {kSerials[0], kSerials[1]};
  for (const std::string& s : two) {
    load(s, 0, random_bytes(0x60000, 7));
    block_erase_us(s, 200'000);  // long enough for the lines to be drawn
  }
  const RunResult r = run_on_terminal(
      ZORBELT_CLI, {"flash", "write", "0x100", "--file", "image.bin", "-s", two[0], "-s", two[1]},
      scratch_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\x1b[2A"), std::string::npos) << "never redrawn in place:\n" << r.out;
  for (const std::string& s : two) {
    SCOPED_TRACE(s);
    std::set<std::string> phases;
    const std::regex bar("\r" + s + R"( +\[[= ]+\] +\d+% (\w+))");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), bar);
         it != std::sregex_iterator(); ++it)
      phases.insert((*it)[1]);
    EXPECT_TRUE(phases.count("erased") && phases.count("wrote")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\r" + s + " +wrote 262144 bytes in ")))
        << r.out;
    EXPECT_FALSE(row(r.out, s).empty()) << r.out;
  }
}

}  // namespace
}  // namespace zorbelt::test
