// The examples run against the simulated adapter, so none can rot; and a consumer built against
// the installed package runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli_support.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt::test {
namespace {

namespace sim = zorbelt::sim;

class Examples : public ::testing::Test {
 protected:
  void SetUp() override { sim::bus_remove_namespace(); }
  void TearDown() override { sim::bus_remove_namespace(); }
  Scratch scratch_;
};

TEST_F(Examples, ListAdaptersReadsTheJedecId) {
  RunResult r = run(EXAMPLE_LIST_ADAPTERS, {}, scratch_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no adapter present\n");
  // Each program runs alone, as a user runs it: its own load of the library finds the adapter.
  ASSERT_TRUE(sim::bus_plug("EX000001"));
  r = run(EXAMPLE_LIST_ADAPTERS, {}, scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "slot 0: EX000001 (closed)\nJEDEC ID EF 40 18\n");
  r = run(EXAMPLE_FIRST_LIGHT, {}, scratch_.path());  // the README's program
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "EF 40 18\n");
}

TEST_F(Examples, DumpFlashWritesTheFlashToAFile) {
  ASSERT_TRUE(sim::bus_plug("EX000002"));
  // Something to find in the dump: program a page through the tool first.
  write_bytes(scratch_.file("page.bin"), "dumped by the example");
  ASSERT_EQ(
      run(ZORBELT_CLI, {"flash", "write", "0x10010", "--file", "page.bin"}, scratch_.path()).status,
      0);
  const RunResult r = run(EXAMPLE_DUMP_FLASH, {"dump.bin", "0x20000"}, scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("adapter EX000002, flash EF 40 18, dumping 131072 bytes"), std::string::npos)
      << r.out;
  const std::string dump = read_text(scratch_.file("dump.bin"));
  ASSERT_EQ(dump.size(), 0x20000u);
  EXPECT_EQ(dump.substr(0x10010, 21), "dumped by the example");
  EXPECT_EQ(dump.substr(0, 16), std::string(16, '\xFF')) << "erased flash reads 0xFF";
}

TEST_F(Examples, WatchGpioPrintsArrivalsWithTheirInputs) {
  // The example finds the package and the library of this build.
  setenv("PYTHONPATH", PYTHON_PATH, 1);
  setenv("ZORBELT_LIBRARY", PYTHON_LIBRARY, 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
#ifdef PYTHON_PRELOAD
  setenv("LD_PRELOAD", PYTHON_PRELOAD, 1);  // Python is not instrumented
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  Child watch(PYTHON, {EXAMPLE_WATCH_GPIO, "--events", "2"}, scratch_.path());
  ASSERT_TRUE(watch.wait_for_output("watching"));
  ASSERT_TRUE(sim::bus_plug("EX000003"));
  ASSERT_TRUE(watch.wait_for_output("arrived slot 0"));  // it opens the adapter: let it finish
  ASSERT_TRUE(sim::bus_unplug("EX000003"));
  const RunResult r = watch.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("arrived slot 0 EX000003: GPIO inputs 0xFF\nremoved slot 0\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace zorbelt::test
