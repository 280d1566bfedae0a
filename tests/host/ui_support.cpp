// Starting the console for a test and speaking to it.
#include "ui_support.h"

#include <csignal>
#include <regex>
#include <stdexcept>

namespace zorbelt::test {

RunningConsole::RunningConsole(const std::string& cwd)
    // A test that dies without unwinding takes its console with it, as Ctrl-C would.
    : child_(std::make_unique<Child>(ZORBELT_CLI, std::vector<std::string>{"ui"}, cwd, SIGTERM)) {
  if (!child_->wait_for_output("\n")) throw std::runtime_error("zorbelt ui printed no address");
  std::smatch m;
  const std::string out = child_->out();
  static const std::regex shape(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)");
  if (!std::regex_search(out, m, shape))
    throw std::runtime_error("zorbelt ui printed no address: " + out);
  address_ = out.substr(0, out.find('\n'));
  port_ = std::stoi(m[1]);
  token_ = m[2];
}

RunningConsole::~RunningConsole() {
  if (child_) child_->end_with(SIGINT);
}

std::unique_ptr<httplib::Client> RunningConsole::client(bool with_token) const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_read_timeout(60, 0);
  if (with_token) c->set_default_headers({{"Cookie", "zorbelt_token=" + token_}});
  return c;
}

}  // namespace zorbelt::test
