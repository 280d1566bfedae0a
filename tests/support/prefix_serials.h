// Two adapters whose serials start alike, AB12 and AB123, on the bus in either order: a serial
// must choose its own adapter, not the first whose serial starts with it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zorbelt/sim/bus.h"

namespace zorbelt::test {

// Plugs AB12 and AB123, shorter first and then longer first; runs `check(first, second)` with
// the serials in the order they were plugged (the order of the table), and unplugs both again.
// A fatal failure in `check` ends the test, as it would inside the loop.
template <typename Check>
void WithPrefixSerialsInBothOrders(Check check) {
  for (const bool shorter_first : {true, false}) {
    SCOPED_TRACE(shorter_first ? "AB12 first" : "AB123 first");
    const std::string first = shorter_first ? "AB12" : "AB123";
    const std::string second = shorter_first ? "AB123" : "AB12";
    ASSERT_TRUE(sim::bus_plug(first.c_str()));
    ASSERT_TRUE(sim::bus_plug(second.c_str()));
    check(first, second);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(sim::bus_unplug(first.c_str()));
    ASSERT_TRUE(sim::bus_unplug(second.c_str()));
  }
}

}  // namespace zorbelt::test
