// The library over an adapter that keeps USB full-speed time: its waits and time-outs meet the
// bus's frames. Only lower bounds of time are checked: the model holds requests back, however
// fast the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "adapter_support.h"
#include "registry/enumeration.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt {
namespace {

constexpr char kInstant[] = "ZBUSBT01";
constexpr char kFullSpeed[] = "ZBUSBT02";
constexpr std::uint32_t kBlock = 64 * 1024;
const std::uint8_t kRead[] = {0x03, 0x00, 0x00, 0x00};

class UsbTime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseOwnNamespace("usb-timing");
    ASSERT_TRUE(sim::bus_plug(kInstant));
    ASSERT_TRUE(sim::bus_plug(kFullSpeed, sim::UsbSpeed::FullSpeed));
    USB2InterfaceEnumerateDevices();
    instant_ = Zorbelt_OpenDeviceByNumber(kInstant);
    full_speed_ = Zorbelt_OpenDeviceByNumber(kFullSpeed);
    ASSERT_NE(instant_, INVALID_DEVICE_INDEX);
    ASSERT_NE(full_speed_, INVALID_DEVICE_INDEX);
  }
  static inline DeviceIndex instant_ = INVALID_DEVICE_INDEX;
  static inline DeviceIndex full_speed_ = INVALID_DEVICE_INDEX;
};

TEST_F(UsbTime, ATimeOutTooShortForTheBusFailsOnlyWhereTheAdapterKeepsTime) {
  // 64 KiB: the request's frame, then 1024 packets at 19 a frame.
  const auto bus_time = std::chrono::milliseconds(1 + (1024 + 18) / 19);
  struct Case {
    const char* serial;
    std::uint32_t timeout_ms;
    bool ok;
  };
  const Case cases[] = {{kInstant, 20, true}, {kFullSpeed, 20, false}, {kFullSpeed, 2000, true}};
  std::vector<std::uint8_t> data(kBlock);
  for (const Case& c : cases) {
    const DeviceIndex index = c.serial == kInstant ? instant_ : full_speed_;
    ASSERT_EQ(Zorbelt_ResetDevice(index), 1);
    test::ForgetRequests(c.serial);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Zorbelt_SPIRead(index, kRead, 4, data.data(), kBlock, c.timeout_ms), c.ok ? 1 : 0)
        << c.serial << " " << c.timeout_ms;
    const auto took = std::chrono::steady_clock::now() - start;
    const std::vector<sim::RequestRecord> log = sim::bus_requests(c.serial);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].cancelled, c.ok ? 0 : 1) << c.serial << " " << c.timeout_ms;
    // The frame the call starts in may be partly gone: the bus time less up to a millisecond.
    if (c.serial == kFullSpeed) {
      EXPECT_GE(took,
                c.ok ? bus_time - std::chrono::milliseconds(1) : std::chrono::milliseconds(20));
    }
  }
}

TEST_F(UsbTime, EachBlockingCallEndsWithItsFrameSoTheNextStartsInALaterOne) {
  test::ForgetRequests(kFullSpeed);
  std::uint8_t value = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Zorbelt_GPIOWrite(full_speed_, 0x01, 0x02), 1);
    ASSERT_EQ(Zorbelt_GPIORead(full_speed_, &value), 1);
  }
  const std::vector<sim::RequestRecord> log = sim::bus_requests(kFullSpeed);
  ASSERT_EQ(log.size(), 15u);  // write; read request and its reply, five times
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_GT(sim::usb_frame_of(log[i].time_ns), sim::usb_frame_of(log[i - 1].time_ns)) << i;
    EXPECT_EQ(log[i].error, 0u);
  }
}

}  // namespace
}  // namespace zorbelt
