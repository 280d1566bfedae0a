// A headless Chromium driven through chromedriver's WebDriver protocol (plain HTTP and JSON): what
// the console's page tests need of a browser, as Selenium would drive it.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "cli_support.h"

namespace zorbelt::test {

class Browser {
 public:
  // Starts chromedriver and a headless browser whose profile lives in `directory`.
  explicit Browser(const std::string& directory);
  ~Browser();  // ends the session and chromedriver

  void go(const std::string& url);
  std::string url();
  // The element `css` selects, waiting up to the implicit time-out for it to appear.
  std::string find(const std::string& css);
  void click(const std::string& element);
  void type(const std::string& element, const std::string& text);
  void clear(const std::string& element);
  std::string text(const std::string& element);
  // Runs `body` as a function in the page and returns its result.
  nlohmann::json script(const std::string& body,
                        const nlohmann::json& args = nlohmann::json::array());
  // Until `body` (a function body returning a truth) returns true in the page; false when it
  // did not within `seconds`.
  bool wait_until(const std::string& body, int seconds = 30);
  std::string screenshot_png();

 private:
  nlohmann::json command(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object());

  std::unique_ptr<Child> driver_;
  std::unique_ptr<httplib::Client> http_;
  std::string session_;
};

}  // namespace zorbelt::test
