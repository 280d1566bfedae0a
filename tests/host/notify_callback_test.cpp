// The hot-plug callback of a program that links the library, against the simulated bus: once
// Zorbelt_SetUSBNotify returns, the callback it replaced is not running, and the callback may
// replace itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace {

std::atomic<bool> g_entered{false};
std::atomic<bool> g_finished{false};
std::atomic<int> g_calls{0};

// A callback still at work on an arrival when the program removes it.
void ZORBELT_CALL SlowCallback(uint8_t, uint8_t status) {
  if (status != ZORBELT_DEVICE_ARRIVED) return;
  g_entered = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  g_finished = true;
}

TEST(NotifyCallback, ARemovedCallbackHasEndedWhenTheCallReturns) {
  Zorbelt_SetUSBNotify(1, SlowCallback);
  // bus_plug returns once this process has handled the arrival: from a thread of its own.
  std::thread plug([] { EXPECT_TRUE(zorbelt::sim::bus_plug("CB000001")); });
  while (!g_entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Zorbelt_SetUSBNotify(1, nullptr);
  EXPECT_TRUE(g_finished) << "the callback was still running";
  plug.join();
  zorbelt::sim::bus_remove_namespace();
}

// Removing itself from inside, the callback does not wait for its own end.
void ZORBELT_CALL RemovesItself(uint8_t, uint8_t) {
  ++g_calls;
  Zorbelt_SetUSBNotify(1, nullptr);
}

TEST(NotifyCallback, ACallbackMayRemoveItself) {
  Zorbelt_SetUSBNotify(1, RemovesItself);
  ASSERT_TRUE(zorbelt::sim::bus_plug("CB000002"));
  ASSERT_TRUE(zorbelt::sim::bus_plug("CB000003"));
  EXPECT_EQ(g_calls, 1);
  zorbelt::sim::bus_remove_namespace();
}

}  // namespace
