// The fixture of the end-to-end tests: a fresh working directory (the log lands there), the bus,
// the adapters a test plugs (unplugged again at its end, so the next test's enumeration finds
// only its own) and the library, loaded by the test once its adapters are in.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e_support.h"
#include "wine_test_support.h"

namespace zorbelt::wine::e2e {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "no virtual bus, error " << GetLastError();
    ClearNotices();
  }
  void TearDown() override {
    library_.Unload();
    for (auto& [serial, adapter] : adapters_) bus_unplug(bus_.handle(), serial.c_str());
  }

  // Plugs a freshly initialised adapter; returns once the system lists it.
  void Plug(const std::string& serial) {
    ASSERT_EQ(sim_plug(bus_.handle(), serial.c_str(), adapters_[serial]), 0u) << serial;
  }
  void Unplug(const std::string& serial) {
    ASSERT_EQ(bus_unplug(bus_.handle(), serial.c_str()), 0u) << serial;
  }
  SharedAdapter& adapter(const std::string& serial) { return adapters_.at(serial); }

  test::ScratchDirectory scratch_;
  Bus bus_;
  std::map<std::string, SharedAdapter> adapters_;
  Library library_;
};

// One adapter plugged and opened in slot 0 before each test.
class OneAdapter : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    serial_ = NextSerial();
    ASSERT_NO_FATAL_FAILURE(Plug(serial_));
    ASSERT_TRUE(library_.Load());
    ASSERT_EQ(library_->OpenDevice(), 0);
  }
  void TearDown() override {
    if (library_.window() != nullptr) library_->CloseDevice(0);
    EndToEnd::TearDown();
  }
  SharedAdapter& adapter() { return adapters_.at(serial_); }

  // A serial of 8 characters, the length the library reports in full; new for each test, so no
  // test meets a device left over from another.
  static std::string NextSerial() {
    static int next = 0;
    char text[16];
    std::snprintf(text, sizeof text, "ZBONE%03d", ++next);
    return text;
  }

  std::string serial_;
};

}  // namespace zorbelt::wine::e2e
