// The web console's page in a real headless browser, against `zorbelt ui` and the simulated
// adapters of the test's own namespace: adapters that come and go without a reload, a GPIO
// toggle that reaches the adapter's output lines, a flash write from a chosen file that changes
// exactly its range, and a screenshot of the page with an adapter open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "ui_support.h"
#include "webdriver.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace zorbelt::test {
namespace {

namespace sim = zorbelt::sim;
using Bytes = std::string;

constexpr char kSerial[] = "ZB000001";

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n, '\0');
  for (char& c : b) c = static_cast<char>(random());
  return b;
}

Bytes flash_of(const char* serial) {
  Bytes all(sim::kFlashSize, '\0');
  sim::with_adapter(serial, [&](sim::AdapterState& s) {
    sim::flash_peek(s, 0, reinterpret_cast<uint8_t*>(all.data()), sim::kFlashSize);
  });
  return all;
}

// Whether the adapter list shows `serial`, as the page's script says it.
std::string listed(const std::string& serial) {
  return "!!document.querySelector('#adapters li[data-serial=\"" + serial + "\"]')";
}
std::string shown(const std::string& serial) {
  return "return " + listed(serial) + ";";
}

class UiBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus_remove_namespace();
    setenv("XDG_STATE_HOME", scratch_.file("state").c_str(), 1);
    ASSERT_TRUE(sim::bus_plug(kSerial));
    console_ = std::make_unique<RunningConsole>(scratch_.path());
    std::filesystem::create_directory(scratch_.file("browser"));
    browser_ = std::make_unique<Browser>(scratch_.file("browser"));
    browser_->go(console_->address());
  }
  void TearDown() override {
    browser_.reset();
    console_.reset();
    sim::bus_remove_namespace();
  }

  Scratch scratch_;
  std::unique_ptr<RunningConsole> console_;
  std::unique_ptr<Browser> browser_;
};

TEST_F(UiBrowser, AdaptersComeAndGoAndTheLinesFollowTheToggles) {
  // The token went into a cookie: the address shows it no more.
  ASSERT_TRUE(browser_->wait_until(shown(kSerial)));
  EXPECT_EQ(browser_->url(), "http://" + console_->host() + "/");
  ASSERT_TRUE(
      browser_->wait_until("return document.getElementById('link').textContent === 'live';"));

  ASSERT_TRUE(sim::bus_plug("ZB000002"));
  EXPECT_TRUE(browser_->wait_until(shown("ZB000002")));
  ASSERT_TRUE(sim::bus_unplug("ZB000002"));
  EXPECT_TRUE(browser_->wait_until("return !" + listed("ZB000002") + ";"));
  EXPECT_TRUE(browser_->script(shown(kSerial)).get<bool>());

  browser_->click(browser_->find("#adapters li[data-serial='ZB000001']"));
  // Output A, line 3, then output B, line 0, then A 3 again: each toggle writes both bytes.
  struct Toggle {
    std::string line;
    const char* shows;
    uint8_t out_a, out_b;
  };
  for (const Toggle& t :
       {Toggle{"gpio-out-a-3", "1", 0x08, 0x00}, Toggle{"gpio-out-b-0", "1", 0x08, 0x01},
        Toggle{"gpio-out-a-3", "0", 0x00, 0x01}}) {
    SCOPED_TRACE(t.line + " to " + t.shows);
    browser_->click(browser_->find("#" + t.line));
    ASSERT_TRUE(browser_->wait_until("return document.getElementById('" + t.line +
                                     "').textContent === '" + t.shows + "';"));
    sim::with_adapter(kSerial, [&t](sim::AdapterState& s) {
      EXPECT_EQ(s.gpio.out[0], t.out_a);
      EXPECT_EQ(s.gpio.out[1], t.out_b);
    });
  }
  EXPECT_EQ(browser_->text(browser_->find("#gpio-error")), "");
}

TEST_F(UiBrowser, AFlashWriteFromThePageChangesExactlyItsRange) {
  // Data around the range, so a write's erases would take bytes with them; blank further on
  // (the map shows both).
  Bytes old_content(sim::kFlashSize, '\xFF');
  old_content.replace(0, 3u << 20, random_bytes(3u << 20, 1));
  old_content.replace(9u << 20, 1u << 20, random_bytes(1u << 20, 3));
  sim::with_adapter(kSerial, [&](sim::AdapterState& s) {
    sim::flash_load(s, 0, reinterpret_cast<const uint8_t*>(old_content.data()), sim::kFlashSize);
  });
  constexpr uint32_t kAt = 0x12345;
  const Bytes file = random_bytes(70000, 2);
  {
    std::ofstream out(scratch_.file("image.bin"), std::ios::binary);
    out << file;
  }
  ASSERT_TRUE(browser_->wait_until(shown(kSerial)));
  browser_->click(browser_->find("#adapters li[data-serial='ZB000001']"));
  // The map comes first, read in the background.
  ASSERT_TRUE(browser_->wait_until(
      "return document.getElementById('flash-map-status').textContent.includes('1024 of 4096');"))
      << browser_->text(browser_->find("#flash-map-status"));

  const std::string address = browser_->find("#flash-write-address");
  browser_->clear(address);
  browser_->type(address, "0x12345");
  browser_->type(browser_->find("#flash-write-file"), scratch_.file("image.bin"));
  browser_->click(browser_->find("#flash-write-go"));
  // The job's end: its line says how it ended.
  ASSERT_TRUE(
      browser_->wait_until("return ['done', 'failed', 'cancelled'].includes("
                           "document.getElementById('flash-write-status').textContent);"));
  EXPECT_EQ(browser_->text(browser_->find("#flash-write-status")), "done")
      << browser_->text(browser_->find("#flash-error"));
  EXPECT_EQ(browser_->script("return document.getElementById('flash-write-bar').value;"), 100);

  const Bytes now = flash_of(kSerial);
  EXPECT_TRUE(now.compare(kAt, file.size(), file) == 0) << "the range holds the file";
  EXPECT_TRUE(now.compare(0, kAt, old_content, 0, kAt) == 0) << "bytes before the range";
  const std::size_t end = kAt + file.size();
  EXPECT_TRUE(now.compare(end, now.size() - end, old_content, end, now.size() - end) == 0)
      << "bytes after the range";

  // The SPI console: an exchange, its answer in the history.
  browser_->type(browser_->find("#spi-hex"), "9F 00 00 00");
  ASSERT_EQ(browser_->script("return document.getElementById('spi-hex').value;"), "9F 00 00 00");
  browser_->click(browser_->find("#spi-send"));
  EXPECT_TRUE(
      browser_->wait_until("return document.getElementById('spi-history').textContent.includes('9F "
                           "00 00 00 → FF EF 40 18');"))
      << browser_->text(browser_->find("#spi-history"))
      << browser_->text(browser_->find("#spi-error"));

  // The page as it looks with an adapter open (its map drawn again after the write), kept beside
  // the build.
  EXPECT_TRUE(browser_->wait_until(
      "return document.getElementById('flash-map-status').textContent.includes('of 4096 units');"));
  browser_->script("window.scrollTo(0, 0); return true;");
  const std::string png = browser_->screenshot_png();
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(ZORBELT_SCREENSHOT, std::ios::binary) << png;
}

TEST_F(UiBrowser, AFileTheToolRefusesIsNamedAsTheUserChoseIt) {
  // A name with markup in it: shown as text, never taken as the page's own.
  const std::string name = "rev <i>2 & final.bin";
  std::ofstream(scratch_.file(name), std::ios::binary) << "ab";
  ASSERT_TRUE(browser_->wait_until(shown(kSerial)));
  browser_->click(browser_->find("#adapters li[data-serial='ZB000001']"));
  ASSERT_TRUE(browser_->wait_until(
      "return document.getElementById('flash-map-status').textContent.includes('of 4096 units');"));
  for (const std::string kind : {"write", "verify"}) {
    SCOPED_TRACE(kind);
    const std::string address = browser_->find("#flash-" + kind + "-address");
    browser_->clear(address);
    browser_->type(address, "0xFFFFFF");
    browser_->type(browser_->find("#flash-" + kind + "-file"), scratch_.file(name));
    browser_->click(browser_->find("#flash-" + kind + "-go"));
    ASSERT_TRUE(browser_->wait_until("return document.getElementById('flash-" + kind +
                                     "-status').textContent === 'failed';"))
        << browser_->text(browser_->find("#flash-" + kind + "-status"));
    EXPECT_EQ(browser_->text(browser_->find("#flash-error")),
              name +
                  ": more than 1 bytes, and 0xFFFFFF + 1 bytes is as far as a 3-byte address "
                  "reaches");
    EXPECT_EQ(browser_->script("return document.querySelector('#flash-error i') === null;"), true);
  }
}

}  // namespace
}  // namespace zorbelt::test
