// What the console's tests share: `zorbelt ui` running as its user starts it, its address, and
// HTTP clients that speak to it with or without its token.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "cli_support.h"

namespace zorbelt::test {

class RunningConsole {
 public:
  // Starts `zorbelt ui` in `cwd` and waits for the address it prints. The console ends (as on
  // SIGTERM) when the thread that started it ends, even if this is never destroyed.
  explicit RunningConsole(const std::string& cwd);
  ~RunningConsole();  // Ctrl-C

  const std::string& address() const { return address_; }  // with ?token=
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  Child& child() { return *child_; }

  // A client that sends the token's cookie (as the page's browser does), or none.
  std::unique_ptr<httplib::Client> client(bool with_token = true) const;

 private:
  std::unique_ptr<Child> child_;
  std::string address_, token_;
  int port_ = 0;
};

}  // namespace zorbelt::test
