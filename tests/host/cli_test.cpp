// The zorbelt tool end to end: real processes over the simulated bus of the test's namespace.
// Each command's output and exit status, --json read back, bad input refused before any request
// (the simulated adapter's request record stays empty), and failed calls named.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>

#include "../support/prefix_serials.h"
#include "cli_support.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/faults.h"

namespace zorbelt::test {
namespace {

namespace sim = zorbelt::sim;

// The number is padded with zeros to six digits, so 1 gives ZB000001 and 11 gives ZB000011. The
// buffer holds the longest int too: two letters, eleven characters and the terminator.
std::string fmt_serial(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "ZB%06d", n);
  return text;
}

// The line the tool prints on stderr once it has chosen an adapter. Because the space and the slot
// follow the serial, a search for the line of AB12 does not match the line of AB123.
std::string fmt_serial_line(const std::string& serial, int slot) {
  return "using adapter " + serial + " (slot " + std::to_string(slot) + ")\n";
}

// Gives count consecutive byte values as upper-case hex pairs with nothing between them.
// hex_run(0, 56) runs from 00 to 37 and is 112 characters long; hex_run(0, 57) adds 38, one byte
// more than the 56-byte limits the tests probe.
std::string hex_run(int first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char b[4];
    // The mask wraps values past FF back to 00 and keeps each one to two digits, which b has room
    // for.
    std::snprintf(b, sizeof b, "%02X", (first + i) & 0xFF);
    text += b;
  }
  return text;
}

// Fixture for tests that start the tool as a separate process. The test and the processes it
// starts meet in two places: the simulated bus, where the test plugs adapters, queues faults and
// reads the request record, and the scratch directory, which is the working directory of each
// process and holds its logs and files.
class Cli : public ::testing::Test {
 protected:
  // ctest gives every test a namespace of its own; a crashed earlier run leaves nothing behind.
  // The tool keeps its logs under the user's state directory: the test's own.
  void SetUp() override {
    sim::bus_remove_namespace();
    // Child processes inherit this variable, so it must be set before the first run. The final 1
    // replaces a value already in the environment, which keeps the runs out of the developer's own
    // state directory; the tests then find them under state/zorbelt.
    setenv("XDG_STATE_HOME", scratch_.file("state").c_str(), 1);
  }
  void TearDown() override { sim::bus_remove_namespace(); }

  // Runs the tool to its end and hands back exit status, stdout and stderr. Bare file names in
  // args resolve in the scratch directory, so "image.bin" there is scratch_.file("image.bin")
  // here.
  RunResult zorbelt(const std::vector<std::string>& args) {
    return run(ZORBELT_CLI, args, scratch_.path());
  }
  // Length of the adapter's request record. Zero after a command means that nothing was sent to
  // that adapter.
  std::size_t requests(const char* serial) { return sim::bus_requests(serial).size(); }
  // The run directories the tool keeps, oldest first.
  std::vector<std::filesystem::path> runs(const std::string& root) {
    std::vector<std::filesystem::path> found;
    // With an error code the iterator does not throw when root does not exist; the loop sees no
    // entries and the result is empty. Tests rely on this before the first log is written.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec))
      if (e.path().filename().string().rfind("run-", 0) == 0) found.push_back(e.path());
    // Directory iteration has no defined order. Sorting by name is what makes back() the newest
    // run, so the names must sort in the order the runs were made.
    std::sort(found.begin(), found.end());
    return found;
  }

  Scratch scratch_;
};

TEST_F(Cli, ListShowsEachAdapterAsTextAndJson) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  const RunResult text = zorbelt({"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::string path = "\\\\?\\USB#VID_0483&PID_8001#ZB00000";
  const std::string guid = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}\n";
  EXPECT_EQ(text.out, "0  present  ZB000001   " + path + "1" + guid + "1  present  ZB000002   " +
                          path + "2" + guid);

  const RunResult json = zorbelt({"list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["adapters"].size(), 2u);
  EXPECT_EQ(doc["adapters"][1]["index"], 1);
  EXPECT_EQ(doc["adapters"][1]["serial"], "ZB000002");
  EXPECT_EQ(doc["adapters"][1]["state"], "present");
  // The text listing ends each row with a newline that the JSON path does not have, so the last
  // character of guid is dropped.
  EXPECT_EQ(doc["adapters"][1]["path"], path + "2" + guid.substr(0, guid.size() - 1));
  EXPECT_EQ(requests("ZB000001") + requests("ZB000002"), 0u) << "list reads the table only";
}

// One adapter through every family; each row runs after the one before it, on the same adapter.
TEST_F(Cli, EveryCommandOverTheSimulatedAdapter) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  // The fixed seed gives the same image on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // A length that is no multiple of 4 KiB: written at 0x1000 the image ends at 0x2387, inside a
  // second sector. That is why the erase rows below speak of 0x001000..0x002FFF, 8 KiB for 5000
  // bytes.
  std::string image(5000, '\0');
  for (char& c : image) c = static_cast<char>(random());
  write_bytes(scratch_.file("image.bin"), image);
  // Exactly the 56 bytes a trigger record has, counting up so that a shifted or swapped byte shows
  // when it is read back.
  const std::string trig = hex_run(0, 56);

  struct Row {
    std::vector<std::string> args;
    int status;
    std::string expected;  // in stdout (status 0) or stderr
  };
  // Rows depend on the state left by earlier ones. The GPIO read needs the configuration and
  // output set before it; the capture needs the FIFO emptied, the trigger on and then an output
  // that differs from the 0x05 written earlier. The erase without --widen must be refused and
  // leave the flash alone, and verify succeeds before the widened erase and fails after it. The
  // switch to firmware-update mode comes last because it takes the adapter out of normal use.
  const Row rows[] = {
      {{"info"}, 0, "serial             ZB000001\n"},
      {{"info"}, 0, "library            Zorbelt_DLL_V02;"},
      {{"spi", "config", "set", "01 02 03 04 05 06 07 08 09 0a 0b 0c"}, 0, "sent 01 02 03"},
      {{"spi", "config", "get"}, 0, "01 02 03 04 05 06 07 08 09 0A 0B 0C\n"},
      {{"spi", "read", "--cmd", "9F", "--len", "3"}, 0, "EF 40 18\n"},
      {{"spi", "xfer", "9F000000"}, 0, "FF EF 40 18\n"},
      {{"spi", "xfer", "0x9F 0x00 0x00 0x00"}, 0, "FF EF 40 18\n"},
      {{"spi", "write", "--cmd", "06"}, 0, "sent 1 command bytes and 0 data bytes"},
      {{"gpio", "config", "set", "0x0F"}, 0, "sent 0x0000000F\n"},
      {{"gpio", "config", "get"}, 0, "0x0000000F\n"},
      {{"gpio", "write", "0x05", "0xA5"}, 0, "sent 0x05 0xA5\n"},
      {{"gpio", "read"}, 0, "0xF5\n"},  // lines 0-3 read the first output byte, 4-7 pulled up
      {{"buffer", "write", "0x100", "DE:AD:BE:EF"}, 0, "wrote 4 bytes at 0x0100\n"},
      {{"buffer", "read", "0x100", "4"}, 0, "DE AD BE EF\n"},
      {{"buffer", "read", "0x100", "4", "-o", "buf.bin"}, 0, "read 4 bytes into buf.bin"},
      {{"trigger", "set", trig}, 0, "sent 00 01 02"},
      {{"trigger", "get"}, 0, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {{"fifo", "init"}, 0, "FIFO emptied\n"},
      {{"fifo", "left"}, 0, "0\n"},
      {{"trigger", "on"}, 0, "trigger on\n"},
      {{"gpio", "write", "0x0A", "0"}, 0, "sent 0x0A 0x00"},  // an input edge: one capture
      {{"fifo", "left"}, 0, "16\n"},
      {{"fifo", "read"}, 0, "16 bytes: "},
      {{"trigger", "off"}, 0, "trigger off\n"},
      {{"flash", "id"}, 0, "JEDEC ID EF 40 18"},
      {{"flash", "write", "0x1000", "--file", "image.bin"}, 0, "wrote 5000 bytes in "},
      {{"flash", "read", "0x1000", "5000", "-o", "back.bin"}, 0, "read 5000 bytes in "},
      {{"flash", "verify", "0x1000", "--file", "image.bin"}, 0, "flash matches image.bin"},
      {{"flash", "erase", "0x1000", "5000"}, 2, "erasing it takes 0x001000..0x002FFF (8 KiB)"},
      {{"flash", "erase", "0x1000", "5000", "--widen"}, 0, "erased 0x001000..0x002FFF (8 KiB) in "},
      {{"flash", "verify", "0x1000", "--file", "image.bin"}, 1, "differs at 0x001000"},
      {{"flash", "erase", "--chip"}, 0, "erased 0x000000..0xFFFFFF (16 MiB) in "},
      {{"reset"}, 0, "adapter ZB000001 reset\n"},
      {{"dfu"}, 0, "switched to firmware-update mode"},
  };
  for (const Row& row : rows) {
    std::string line;
    // Arguments are cut to 20 characters so that the 112-digit trigger record does not flood the
    // trace of a failing row.
    for (const std::string& a : row.args) line += a.substr(0, 20) + " ";
    SCOPED_TRACE(line);
    const RunResult r = zorbelt(row.args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    // Success reports on stdout and failure on stderr, so the row's status decides which stream is
    // searched. Both go into the message, since the text may have landed in the wrong one.
    EXPECT_NE((row.status == 0 ? r.out : r.err).find(row.expected), std::string::npos)
        << "stdout: " << r.out << "stderr: " << r.err;
  }
  // The files are compared after the loop because the tool wrote them along the way: back.bin was
  // read before the erase, so it must still equal the image.
  EXPECT_EQ(read_text(scratch_.file("back.bin")), image);
  EXPECT_EQ(read_text(scratch_.file("buf.bin")), "\xDE\xAD\xBE\xEF");
  EXPECT_TRUE(sim::bus_in_dfu("ZB000001"));
}

// -s AB12 uses AB12, not AB123, whichever of the two comes first in the table.
TEST_F(Cli, ASerialThatStartsAnotherChoosesOnlyItsOwnAdapter) {
  // The callback runs once for each order of plugging, with the serials given in table order. The
  // listing is compared first, so that a wrong choice further down cannot be blamed on the
  // adapters sitting in other slots than assumed.
  test::WithPrefixSerialsInBothOrders([&](const std::string& first, const std::string& second) {
    const RunResult list = zorbelt({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    // This has to be a copy: operator[] returns a reference into the parsed document, which is a
    // temporary and gone at the end of the statement.
    const auto rows = nlohmann::json::parse(list.out)["adapters"];
    ASSERT_EQ(rows.size(), 2u) << list.out;
    EXPECT_EQ(rows[0]["serial"], first);
    EXPECT_EQ(rows[1]["serial"], second);
    for (const std::string& serial : {first, second}) {
      const RunResult r = zorbelt({"-s", serial, "gpio", "read"});
      EXPECT_EQ(r.status, 0) << r.err;
      // Matching the whole line, slot included, proves which adapter was opened. The exit status
      // alone would be 0 for either one.
      EXPECT_NE(r.err.find(fmt_serial_line(serial, serial == first ? 0 : 1)), std::string::npos)
          << r.err;
    }
  });
}

TEST_F(Cli, JsonOutputReadsBack) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  ASSERT_EQ(zorbelt({"gpio", "config", "set", "0x12345678"}).status, 0);
  // Runs a command with --json added and returns the parsed document. parse throws on anything
  // that is not JSON, so stray text on stdout fails the test as well.
  auto doc = [&](const std::vector<std::string>& args) {
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    const RunResult r = zorbelt(with_json);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  // The value is compared as a JSON number, not as the hex text that the plain output shows.
  EXPECT_EQ(doc({"gpio", "config", "get"})["config"], 0x12345678);
  EXPECT_EQ(doc({"flash", "id"})["jedec_id"], "EF 40 18");
  EXPECT_EQ(doc({"spi", "read", "--cmd", "9F", "--len", "3"})["data"], "EF 40 18");
  const auto info = doc({"info"});
  EXPECT_EQ(info["serial"], "ZB000001");
  EXPECT_EQ(info["library"].get<std::string>().rfind("Zorbelt_DLL_V02;", 0), 0u);
  const auto write = doc({"buffer", "write", "0", "0102"});
  EXPECT_EQ(write["bytes"], 2);
  const auto read = doc({"buffer", "read", "0", "2"});
  EXPECT_EQ(read["data"], "01 02");

  // Under --json a refusal is a document on stdout too, with the same words.
  struct Refusal {
    std::vector<std::string> args;
    std::string expected;
  };
  // The flag stands after an unknown command, between the global options and the command, and at
  // the very end. In each position it must take effect even though the rest of the line is
  // refused.
  const Refusal refusals[] = {
      {{"frobnicate", "--json"}, "'frobnicate' is not a command"},
      {{"-s", "NOSUCH", "--json", "gpio", "read"}, "no adapter with serial number NOSUCH"},
      {{"buffer", "read", "0", "70000", "--json"}, "LEN: 70000 is beyond the largest value"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.expected);
    const RunResult r = zorbelt(refusal.args);
    EXPECT_EQ(r.status, 2);
    const auto error = nlohmann::json::parse(r.out);
    // The document repeats the exit status of the process, so a reader of the JSON alone can tell
    // bad input (2) from a failed call (1).
    EXPECT_EQ(error["status"], 2);
    EXPECT_NE(error["error"].get<std::string>().find(refusal.expected), std::string::npos) << r.out;
  }
}

TEST_F(Cli, BadInputIsRefusedBeforeAnyRequest) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  Child holder(ZORBELT_HOLDER, {"ZB000002"}, scratch_.path());
  // The holder prints its slot once the adapter is open. Without this wait the tool could run
  // before ZB000002 is taken.
  ASSERT_TRUE(holder.wait_for_output("open 1")) << holder.out();
  // One byte more than the largest length, 65535, so the limit itself is tested and not just some
  // huge file.
  write_bytes(scratch_.file("big.bin"), std::string(65536, 'x'));
  // 512 bytes are too many in three places: a 56-byte trigger record, the 16 bytes left from
  // buffer address 0xFFF0 (0x10000 - 0xFFF0) and the 256 left from flash address 0xFFFF00
  // (0x1000000 - 0xFFFF00).
  write_bytes(scratch_.file("page.bin"), std::string(512, 'x'));
  write_bytes(scratch_.file("empty.bin"), "");

  struct Row {
    std::vector<std::string> args;
    std::string expected;
  };
  // Many rows sit just past a limit: 57 command bytes against 56, 0x100000000 against a 32-bit
  // length, buffer address 0x10000 and output byte 256. At buffer address 0 the length limit of
  // 65535 decides; at 0xFFF0 it is the room left in the buffer.
  const Row rows[] = {
      {{"spi", "read", "--cmd", "9G", "--len", "3"}, "is not hex (bad character 'G')"},
      {{"spi", "read", "--cmd", "9F0", "--len", "3"}, "digits must come in pairs"},
      {{"spi", "read", "--cmd", hex_run(0, 57), "--len", "1"}, "57 command bytes"},
      {{"spi", "write", "--cmd", hex_run(0, 57)}, "a request holds at most 56"},
      {{"spi", "read", "--cmd", "9F", "--len", "0x100000000"}, "beyond the largest value"},
      {{"spi", "read", "--cmd", "9F", "--len", "0"}, "a read of 0 bytes"},
      {{"spi", "write", "--cmd", "02", "--file", "missing.bin"},
       "cannot read missing.bin: No such file or directory"},
      {{"buffer", "read", "0", "4", "-o", "no/such/dir/out.bin"},
       "cannot write no/such/dir/out.bin: there is no folder no/such/dir"},
      {{"spi", "config", "set", "0102"}, "the record has 12"},
      {{"buffer", "read", "0", "70000"}, "LEN: 70000 is beyond the largest value, 65535"},
      {{"buffer", "read", "0x10000", "1"}, "ADDR: 0x10000 is beyond"},
      {{"buffer", "write", "0", "--file", "big.bin"},
       "big.bin: more than 65535 bytes, and 65535 is all a write at 0x0000 takes"},
      {{"buffer", "write", "0xFFF0", "--file", "page.bin"},
       "page.bin: more than 16 bytes, and 16 is all a write at 0xFFF0 takes"},
      {{"buffer", "write", "0", "--file", "empty.bin"}, "empty.bin is empty: there are no bytes"},
      {{"flash", "write", "0", "--file", "empty.bin"}, "empty.bin is empty: there are no bytes"},
      {{"flash", "verify", "0", "--file", "empty.bin"}, "empty.bin is empty: there are no bytes"},
      {{"trigger", "set", "--file", "page.bin"}, "page.bin: more than 56 bytes; the record has 56"},
      // The parser's own texts, said plainly.
      {{"-i", "1", "-i", "2", "gpio", "read"}, "--index is given more than once"},
      {{"--timeout", "abc", "gpio", "read"}, "--timeout: 'abc' is not a number"},
      {{"-i", "12", "gpio", "read"}, "--index: 12 is outside 0 to 9"},
      {{"watch", "--count", "x"}, "--count: 'x' is not a number"},
      {{"buffer", "write", "0"}, "give the bytes"},
      {{"gpio", "write", "256", "0"}, "first output byte: 256 is beyond"},
      {{"gpio", "config", "set", "zz"}, "'zz' is not a number"},
      {{"trigger", "set", "0011"}, "the record has 56"},
      {{"flash", "write", "0xFFFF00", "--file", "page.bin"}, "page.bin: more than 256 bytes, and"},
      {{"flash", "verify", "0", "--file", "missing.bin"}, "cannot read missing.bin"},
      {{"gpio", "frobnicate"}, "'frobnicate' is not a gpio command (see zorbelt gpio --help)"},
      {{"spi", "--timeout", "5", "config", "sett"}, "'sett' is not a config command"},
      {{"--timeout", "5", "gpio"}, "A subcommand is required"},
      {{"frobnicate", "now"}, "'frobnicate' is not a command"},
      {{"-s", "NOSUCH", "gpio", "read"}, "no adapter with serial number NOSUCH is present"},
      // A serial names one adapter exactly: not a part of it, of its path, or nothing at all.
      {{"-s", "ZB00000", "gpio", "read"}, "no adapter with serial number ZB00000 is present"},
      {{"-s", "11D2", "gpio", "read"}, "no adapter with serial number 11D2 is present"},
      {{"-s", "zb000001", "gpio", "read"}, "no adapter with serial number zb000001 is present"},
      {{"-s", "", "flash", "erase", "--chip"}, "an empty serial number names no adapter"},
      {{"-i", "5", "gpio", "read"}, "no adapter is present in slot 5"},
      {{"-s", "ZB000001", "-i", "0", "gpio", "read"}, "with -s or with -i, not both"},
  };
  for (const Row& row : rows) {
    // Needs at least two arguments in each row; a row with a single one would read past the end of
    // args.
    SCOPED_TRACE(row.args.front() + " " + row.args[1]);
    const RunResult r = zorbelt(row.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // Exactly one line, and it starts with "zorbelt: ". Together these also rule out a "using
    // adapter" line, so the refusal came before any adapter was announced.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(row.expected), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("zorbelt: ", 0), 0u) << r.err;
  }
  // The record is read once after all rows, so a request sent by any of them fails here without
  // naming the row. ZB000002 stays at zero although the holder has it open: opening alone is no
  // request.
  EXPECT_EQ(requests("ZB000001"), 0u);
  EXPECT_EQ(requests("ZB000002"), 0u);
  EXPECT_EQ(holder.finish().status, 0);
}

TEST_F(Cli, NoAdapterToUseIsBadInput) {
  RunResult r = zorbelt({"gpio", "read"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zorbelt: no adapter is present\n");

  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  Child holder(ZORBELT_HOLDER, {"ZB000001"}, scratch_.path());
  ASSERT_TRUE(holder.wait_for_output("open 0")) << holder.out();
  r = zorbelt({"gpio", "read"});
  // Status 1 here, against 2 above: with an adapter present the command is sound and the library
  // is asked, so its refusal counts as a failed call and names the export.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zorbelt: Zorbelt_OpenDevice opened none: every adapter present is open (in this or "
            "another program)\n");
  EXPECT_EQ(requests("ZB000001"), 0u);
}

// Whether an adapter can be opened is the library's to say: it refuses one a live program holds
// and reclaims one whose opener was killed.
TEST_F(Cli, TheLibraryDecidesWhetherAnAdapterCanBeOpened) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  Child holder(ZORBELT_HOLDER, {"ZB000002"}, scratch_.path());
  ASSERT_TRUE(holder.wait_for_output("open 1")) << holder.out();
  // Choosing by serial and choosing by slot must both end in the library's own refusal, with the
  // same words.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-s", "ZB000002", "gpio", "read"}, {"-i", "1", "gpio", "read"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = zorbelt(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The text stops at "(log: " because the path after it differs from run to run.
    EXPECT_NE(r.err.find("zorbelt: Zorbelt_OpenDeviceByNumber failed: the adapter is already "
                         "open (in this or another program) (log: "),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(requests("ZB000002"), 0u);

  // SIGKILL cannot be caught, so the holder has no chance to close its adapter. The status is 128
  // plus the signal number, as a shell reports it: 137.
  EXPECT_EQ(holder.end_with(SIGKILL).status, 128 + SIGKILL);
  const RunResult r = zorbelt({"-s", "ZB000002", "flash", "id"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("JEDEC ID EF 40 18"), std::string::npos) << r.out;
  // All of stderr is compared: taking over the dead program's slot succeeds without a further
  // message.
  EXPECT_EQ(r.err, "using adapter ZB000002 (slot 1)\n");
}

// A program killed in the middle of a data phase leaves the adapter waiting for the rest of it.
// The next open finds the slot held by a process that ended (the table outlives it while any
// program has the library loaded) and resets the pipe first: the tool's own packets are never
// taken as the dead program's data.
TEST_F(Cli, AnAdapterLeftMidExchangeByAKilledProgramIsResetWhenReopened) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  // Another program with the library loaded keeps the table, and in it the killed one's slot.
  Child keeper(ZORBELT_HOLDER, {"--keep", "ZB000001"}, scratch_.path());
  // The keeper must have the library loaded before the writer opens its slot and dies, or the
  // table could vanish with the writer and there would be nothing to recover.
  ASSERT_TRUE(keeper.wait_for_output("ready")) << keeper.out();
  // The header goes out; the 64 KiB data phase never ends.
  ASSERT_TRUE(
      sim::bus_push_fault("ZB000001", sim::Fault{sim::FaultMatch::Write, {}, 0, 0, 0, 0, 0}));
  // Faults are used up in the order they were pushed, one for each matching transfer. The neutral
  // one before this lets the header through; this one leaves the following write pending for good.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_never(sim::FaultMatch::Write)));
  Child writer(ZORBELT_HOLDER, {"--write", "ZB000001"}, scratch_.path());
  ASSERT_TRUE(writer.wait_for_output("open 0")) << writer.out();
  while (requests("ZB000001") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above ends when header and data phase are both on record. A kill before that could
  // leave the adapter with no exchange half done, and the test would prove nothing.
  EXPECT_EQ(writer.end_with(SIGKILL).status, 128 + SIGKILL);
  // Faults still queued would strike the tool's own writes below.
  sim::bus_clear_faults("ZB000001");

  const RunResult write = zorbelt({"buffer", "write", "0", "11223344"});
  EXPECT_EQ(write.status, 0) << write.err;
  const std::vector<std::filesystem::path> kept = runs(scratch_.file("state/zorbelt"));
  ASSERT_FALSE(kept.empty());
  // back() is the run just made by the write command, so the message belongs to that open and to
  // no other.
  EXPECT_NE(read_text((kept.back() / "Zorbelt.log").string())
                .find("dev index = 0 was left open by a process that ended: resetting its pipe"),
            std::string::npos);
  const RunResult read = zorbelt({"buffer", "read", "0", "8"});
  EXPECT_EQ(read.status, 0) << read.err;
  // The four bytes written, then four that are still zero. Had the adapter taken the tool's
  // packets as the rest of the earlier data phase, the write would not read back like this.
  EXPECT_NE(read.out.find("11 22 33 44 00 00 00 00"), std::string::npos) << read.out;

  // A slot its opener closed is opened as before, with no reset.
  const RunResult again = zorbelt({"gpio", "read"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The comparison is with npos for equality: here the message must be absent, since the read
  // before this closed its slot in the normal way.
  EXPECT_EQ(read_text((runs(scratch_.file("state/zorbelt")).back() / "Zorbelt.log").string())
                .find("was left open"),
            std::string::npos);
}

TEST_F(Cli, FailedCallNamesTheExportAndPointsToTheLog) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  struct Row {
    sim::Fault fault;
    std::vector<std::string> args;
    std::string expected;  // the line on stderr after "zorbelt: "
  };
  // System error 1167 is put in words, while 31 is passed on as a number. The advice to reset
  // belongs to failures that leave an exchange half done or misread: a wrong reply, a timeout, a
  // short read. A transfer that fails outright does not carry it.
  const Row rows[] = {
      {sim::fault_wrong_class(0x00),
       {"gpio", "read"},
       "Zorbelt_GPIORead failed: the adapter's reply was of another kind, or empty; the adapter "
       "is out of step now: reset it (zorbelt reset)"},
      {sim::fault_fail_now(sim::FaultMatch::Write, 1167),
       {"spi", "read", "--cmd", "9F", "--len", "3"},
       "Zorbelt_SPIRead failed: the adapter was unplugged"},
      {sim::fault_pend_then_fail(sim::FaultMatch::Read, 20, 1167),
       {"spi", "read", "--cmd", "9F", "--len", "3"},
       "Zorbelt_SPIRead failed: the adapter was unplugged"},
      {sim::fault_fail_now(sim::FaultMatch::Write, 31),
       {"buffer", "read", "0", "16"},
       "Zorbelt_BuffRead failed: the system reported error 31"},
      {sim::fault_never(sim::FaultMatch::Read),
       {"--timeout", "50", "spi", "read", "--cmd", "9F", "--len", "3"},
       "Zorbelt_SPIRead failed: timed out; the adapter is out of step now: reset it (zorbelt "
       "reset)"},
      // A data phase cut short is a failure, not data with zeros in place of what never came.
      {sim::fault_short(sim::FaultMatch::Read, 1),
       {"spi", "read", "--cmd", "9F", "--len", "3"},
       "Zorbelt_SPIRead failed: fewer bytes moved than asked: 1 of 3 bytes arrived; the adapter "
       "is out of step now: reset it (zorbelt reset)"},
      {sim::fault_short(sim::FaultMatch::Read, 100),
       {"buffer", "read", "0", "4096"},
       "Zorbelt_BuffRead failed: fewer bytes moved than asked: 100 of 4096 bytes arrived; the "
       "adapter is out of step now: reset it (zorbelt reset)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    ASSERT_TRUE(sim::bus_push_fault("ZB000001", row.fault));
    const RunResult r = zorbelt(row.args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::filesystem::path> kept = runs(scratch_.file("state/zorbelt"));
    ASSERT_FALSE(kept.empty());
    const std::string log = (kept.back() / "Zorbelt.log").string();
    // The whole of stderr is compared, with the log path taken from the newest run directory. The
    // path the tool prints must therefore be the one it really wrote to in this run.
    EXPECT_EQ(r.err, "using adapter ZB000001 (slot 0)\nzorbelt: " + row.expected + " (log: " + log +
                         ")\n");
    // Each row must meet its own fault alone, so nothing may stay queued for the next one.
    sim::bus_clear_faults("ZB000001");
  }

  // Work in many requests says how far it got. The flash's identification and geometry take the
  // first four requests; the data come in four of 64 KiB, the second of which fails.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        sim::bus_push_fault("ZB000001", sim::Fault{sim::FaultMatch::Write, {}, 0, 0, 0, 0, 0}));
  // The five neutral faults use up the four opening requests and the first data request. This one
  // strikes the sixth, when 65536 of the 0x40000 (262144) bytes have arrived, which is the count
  // the message must give.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_fail_now(sim::FaultMatch::Write, 1167)));
  RunResult r = zorbelt({"flash", "read", "0", "0x40000", "-o", "part.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed: the adapter was unplugged; read 65536 of 262144 bytes (log: "),
            std::string::npos)
      << r.err;
  sim::bus_clear_faults("ZB000001");

  // Under --json the error is a document too, with the same cause.
  ASSERT_TRUE(sim::bus_push_fault("ZB000001", sim::fault_fail_now(sim::FaultMatch::Write, 1167)));
  r = zorbelt({"gpio", "read", "--json"});
  EXPECT_EQ(r.status, 1);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["export"], "Zorbelt_GPIORead");
  EXPECT_EQ(doc["cause"], "the adapter was unplugged");
  EXPECT_EQ(doc["status"], 1);
  // The document's log field is a path this process can open as it stands. The raw error number is
  // looked for there, because the cause in the document is in words only.
  EXPECT_NE(read_text(doc["log"]).find("WriteFile fail err=1167"), std::string::npos);
  sim::bus_clear_faults("ZB000001");

  // Without a log the cause is named all the same.
  for (const sim::Fault& fault : {sim::fault_fail_now(sim::FaultMatch::Write, 31),
                                  sim::fault_fail_now(sim::FaultMatch::Write, 1167)}) {
    ASSERT_TRUE(sim::bus_push_fault("ZB000001", fault));
    r = zorbelt({"--no-trace", "spi", "read", "--cmd", "9F", "--len", "3"});
    EXPECT_EQ(r.status, 1);
    // The line ends right after the cause: with --no-trace there is no log to point to, so the
    // "(log: ...)" part must be missing.
    EXPECT_EQ(r.err, "using adapter ZB000001 (slot 0)\nzorbelt: Zorbelt_SPIRead failed: " +
                         std::string(fault.error == 31 ? "the system reported error 31"
                                                       : "the adapter was unplugged") +
                         "\n");
  }
}

// A read cut short says how many bytes came, as the run's log tells it: in words, and as a field
// of the JSON document. A count of none is a count too. Without a log the count is not known.
TEST_F(Cli, AShortReadSaysHowManyBytesArrived) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  constexpr char kOutOfStep[] = "; the adapter is out of step now: reset it (zorbelt reset)";
  struct Row {
    // How many bytes the faulty read lets through before it ends.
    std::uint32_t cut;
    std::vector<std::string> args;
    std::string cause;
    // Empty means that the count is not known, which is different from a count of 0.
    std::optional<std::uint32_t> arrived;
  };
  const Row rows[] = {
      {100,
       {"buffer", "read", "0", "4096"},
       "fewer bytes moved than asked: 100 of 4096 bytes arrived",
       100},
      {0,
       {"spi", "read", "--cmd", "9F", "--len", "3"},
       "fewer bytes moved than asked: 0 of 3 bytes arrived",
       0},
      {100,
       {"--no-trace", "buffer", "read", "0", "4096"},
       "fewer bytes moved than asked (the log of a traced run says how many arrived)",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    for (const bool json : {false, true}) {
      // A fault serves one transfer only, so the plain run and the JSON run each need their own.
      ASSERT_TRUE(
          sim::bus_push_fault("ZB000001", sim::fault_short(sim::FaultMatch::Read, row.cut)));
      std::vector<std::string> args = row.args;
      if (json) args.push_back("--json");
      const RunResult r = zorbelt(args);
      EXPECT_EQ(r.status, 1);
      if (!json) {
        EXPECT_NE(r.err.find("failed: " + row.cause + kOutOfStep), std::string::npos) << r.err;
        continue;
      }
      const auto doc = nlohmann::json::parse(r.out);
      EXPECT_EQ(doc["cause"], row.cause + kOutOfStep);
      // This asks whether a count is expected, not whether it is above zero: the row with 0 must
      // still have the field, with the value 0.
      if (row.arrived)
        EXPECT_EQ(doc["arrived"], *row.arrived);
      else
        EXPECT_FALSE(doc.contains("arrived"));
    }
    sim::bus_clear_faults("ZB000001");
  }
}

// The library's log goes to the user's state directory, one directory a run, the last ten kept;
// a Zorbelt.log of the user's working directory is never touched.
TEST_F(Cli, TheLogIsKeptPerRunAndNeverClobbered) {
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  // A decoy with the log's own name in the tool's working directory. Its content is compared at
  // the very end, after all the runs.
  write_bytes(scratch_.file("Zorbelt.log"), "the user's own file\n");
  const std::string root = scratch_.file("state/zorbelt");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"gpio", "--help"}, {"frobnicate"}}) {
    // The exit status is left aside, as it differs between help and the unknown command; only the
    // absence of a run directory matters here.
    zorbelt(args);
    EXPECT_TRUE(runs(root).empty()) << args[0] << " loads no library and writes no log";
  }
  // Two runs more than are kept, so the two oldest directories must have been removed.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(zorbelt({"gpio", "read"}).status, 0);
  const std::vector<std::filesystem::path> kept = runs(root);
  EXPECT_EQ(kept.size(), 10u);
  EXPECT_NE(read_text((kept.back() / "Zorbelt.log").string()).find("Zorbelt_GPIORead++"),
            std::string::npos);

  // --no-trace writes no log anywhere; --log-dir takes the runs elsewhere.
  ASSERT_EQ(zorbelt({"--no-trace", "gpio", "read"}).status, 0);
  // The newest directory is the same as before, so the untraced run added none.
  EXPECT_EQ(runs(root).back(), kept.back());
  // Counts log files that do not sit at root/run-.../Zorbelt.log, that is, whose grandparent
  // directory is not root. A log directly in root, or one nested deeper, would be counted.
  std::size_t written = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    written += e.is_regular_file() && e.path().filename() == "Zorbelt.log" &&
               e.path().parent_path().parent_path() != root;
  EXPECT_EQ(written, 0u) << "no log beside the runs";
  // The relative folder is taken from the tool's working directory, so it appears in the scratch
  // directory. The option is also accepted after the command.
  ASSERT_EQ(zorbelt({"gpio", "read", "--log-dir", "mine"}).status, 0);
  ASSERT_EQ(runs(scratch_.file("mine")).size(), 1u);
  EXPECT_NE(read_text((runs(scratch_.file("mine")).front() / "Zorbelt.log").string())
                .find("Zorbelt_GPIORead++"),
            std::string::npos);
  EXPECT_EQ(read_text(scratch_.file("Zorbelt.log")), "the user's own file\n");
}

TEST_F(Cli, NoMemoryForARequestIsSaidPlainly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  // The limit is set in a shell of its own, so it does not touch the test process. It counts in
  // KiB, about 1 GB, while the command asks for nearly 4 GiB. The tool's path is passed as $0,
  // which spares quoting it inside the script, and exec puts the tool in the shell's place so that
  // the status is the tool's.
  const RunResult r =
      run("/bin/sh",
          {"-c", "ulimit -v 1000000; exec \"$0\" spi read --cmd 03 --len 0xFFFFFFFF -o data.bin",
           ZORBELT_CLI},
          scratch_.path());
  // Status 1 and not 2: the length is a valid one, and only the memory for it is lacking. The
  // empty request record below shows that the tool gives up before it sends anything.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zorbelt: not enough memory for this command"), std::string::npos) << r.err;
  EXPECT_EQ(requests("ZB000001"), 0u);
}

TEST_F(Cli, WatchPrintsArrivalsAndRemovals) {
  // With an adapter present the tool waits for the library's first enumeration, which comes after
  // its monitor registered for events: once "watching" shows, no event is missed.
  ASSERT_TRUE(sim::bus_plug("ZB000001"));
  Child watch(ZORBELT_CLI, {"watch", "--count", "2"}, scratch_.path());
  // Plugging before this line has appeared could lose the arrival, and the tool would then wait
  // for a second event that never comes.
  ASSERT_TRUE(watch.wait_for_output("watching"));
  ASSERT_TRUE(sim::bus_plug("ZB000007"));  // returns once the watcher has handled the arrival
  ASSERT_TRUE(sim::bus_unplug("ZB000007"));
  // One arrival and one removal make up the count of 2, so the tool ends by itself. The adapter
  // already present is listed but does not count as an event.
  const RunResult r = watch.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  // The adapters present come first; a removal names the adapter that went.
  EXPECT_EQ(r.out,
            "watching for adapters; Ctrl-C ends\npresent 0 ZB000001\narrived 1 ZB000007\n"
            "removed 1 ZB000007\n");
}

TEST_F(Cli, ListShowsAdaptersBeyondTheSlotsAndInFirmwareUpdate) {
  // One adapter more than the ten slots, 0 to 9, so ZB000010 gets the last slot and ZB000011 gets
  // none.
  for (int i = 1; i <= 11; ++i) ASSERT_TRUE(sim::bus_plug(fmt_serial(i).c_str()));
  RunResult r = zorbelt({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The leading newline ties the match to the start of a row, so the 9 is the slot and not the end
  // of some other number.
  EXPECT_NE(r.out.find("\n9  present  ZB000010 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n-  no-slot  ZB000011   \\\\?\\USB#VID_0483&PID_8001#ZB000011#"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 adapter is beyond the 10 slots of the device table"), std::string::npos)
      << r.out;

  ASSERT_TRUE(sim::bus_unplug("ZB000011"));
  ASSERT_EQ(zorbelt({"-s", "ZB000002", "dfu"}).status, 0);
  r = zorbelt({"list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // An adapter in firmware-update mode is listed after those in slots, so ZB000002 moves from the
  // second row to the last. It no longer has a slot, hence the null index.
  const auto& last = doc["adapters"].back();
  EXPECT_EQ(last["state"], "dfu");
  EXPECT_EQ(last["serial"], "ZB000002");
  EXPECT_TRUE(last["index"].is_null());
}

// Both tools give the project's release on stdout, and nothing else, without an adapter or a
// command.
TEST_F(Cli, BothToolsGiveTheRelease) {
  const struct {
    const char* program;
    const char* name;
  } tools[] = {{ZORBELT_CLI, "zorbelt"}, {ZORBELT_SIM_TOOL, "zorbelt-sim"}};
  for (const auto& tool : tools) {
    // Nothing is plugged in this test, so the version has to come without looking for an adapter.
    const RunResult r = run(tool.program, {"--version"}, scratch_.path());
    EXPECT_EQ(r.status, 0) << tool.name << ": " << r.err;
    // Compared in full, so a banner or a log line on stdout would fail here.
    EXPECT_EQ(r.out, std::string(tool.name) + " " + ZORBELT_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "") << tool.name;
  }
}

TEST_F(Cli, HelpOnEveryLevel) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"spi", "--help"},
                                             {"spi", "config", "set", "--help"},
                                             {"flash", "write", "--help"},
                                             {"watch", "--help"}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = zorbelt(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: "), std::string::npos) << r.out;
  }
  const RunResult r = zorbelt({"flash", "write", "--help"});
  EXPECT_NE(r.out.find("--no-erase"), std::string::npos) << r.out;
  // A subcommand's help lists the common options it takes, too.
  const RunResult gpio = zorbelt({"gpio", "read", "--help"});
  // These options belong to the tool as a whole, and other tests give them before the command. The
  // help must list them here since they are accepted after it as well.
  for (const char* option : {"-s,--serial", "-i,--index", "--timeout", "--json", "--log-dir"})
    EXPECT_NE(gpio.out.find(option), std::string::npos) << option << "\n" << gpio.out;
}

TEST_F(Cli, TourPlugsASimulatedAdapterForTheRun) {
  // The test plugs no adapter itself; the one in the output is the tour's own.
  const RunResult r = zorbelt({"tour"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Each text is searched for separately, so their order in the output is not tested.
  for (const char* expected :
       {"plugged simulated adapter TOUR0001", "JEDEC ID EF 40 18", "hello, flash",
        "Zorbelt_BuffRead       sent 0x0100, 8 bytes", "DE AD BE EF 01 02 03 04",
        "Zorbelt_GetFIFOLeft", "16 bytes waiting", "Zorbelt_CloseDevice"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  EXPECT_TRUE(sim::bus_list().empty()) << "the simulated adapter is unplugged again";
}

}  // namespace
}  // namespace zorbelt::test
