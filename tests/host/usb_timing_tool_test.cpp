// An adapter plugged with `zorbelt-sim plug SERIAL --usb full-speed` keeps time for every
// process, and the tool's closing line then sets the run's rate beside the bus limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "../support/namespaces.h"
#include "cli_support.h"
#include "zorbelt/sim/bus.h"

namespace zorbelt {
namespace {

TEST(UsbTimeTool, TheClosingLineComparesTheRateWithTheBusLimitOfATimedAdapter) {
  // A bus of this process's own, which the children share.
  test::UseOwnNamespace("usb-timing-tool");
  test::Scratch scratch;
  struct Case {
    std::vector<std::string> plug;
    bool timed;
  };
  const Case cases[] = {{{"plug", "ZBTIMED1", "--usb", "full-speed"}, true},
                        {{"plug", "ZBPLAIN1"}, false}};
  for (const Case& c : cases) {
    const std::string& serial = c.plug[1];
    ASSERT_EQ(test::run(ZORBELT_SIM, c.plug, scratch.path()).status, 0) << serial;
    // Reads, and a write of what was read (a write's closing line is its own).
    const std::vector<std::vector<std::string>> commands = {
        {"flash", "read", "0", "65536", "-o", "a.bin"}, {"flash", "write", "0", "--file", "a.bin"}};
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> args = {"-s", serial};
      args.insert(args.end(), command.begin(), command.end());
      const test::RunResult text = test::run(ZORBELT_CLI, args, scratch.path());
      ASSERT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.out.find("% of the 1.16 MiB/s bus limit)") != std::string::npos, c.timed)
          << text.out;
      args.insert(args.begin(), "--json");
      const test::RunResult json = test::run(ZORBELT_CLI, args, scratch.path());
      ASSERT_EQ(json.status, 0) << json.err;
      const nlohmann::json doc = nlohmann::json::parse(json.out);
      ASSERT_EQ(doc.contains("bus_limit_bytes_per_second"), c.timed) << json.out;
      if (c.timed) {
        EXPECT_EQ(doc["bus_limit_bytes_per_second"].get<double>(), 1'216'000.0);
        // The bus holds the tool back: never faster than its limit.
        EXPECT_LT(doc["bytes_per_second"].get<double>(), 1'216'000.0);
      }
    }
  }
  EXPECT_NE(
      test::run(ZORBELT_SIM, {"plug", "ZBBADSPD", "--usb", "half-speed"}, scratch.path()).status,
      0);
  sim::bus_remove_namespace();
}

}  // namespace
}  // namespace zorbelt
