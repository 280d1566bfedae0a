// The WebDriver client: sessions, elements, scripts and screenshots over chromedriver's HTTP.
#include "webdriver.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace zorbelt::test {
namespace {

// The key the WebDriver standard gives an element's reference in a reply; find() takes the
// element's id from under it.
constexpr char kElement[] = "element-6066-11e4-a52e-4f735466cecf";

// Binds to port 0, so the system picks an unused loopback port, and reads the choice back with
// getsockname. The socket is closed before the return because chromedriver has to bind the same
// port itself.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t size = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  close(fd);
  return ntohs(at.sin_port);
}

// Each digit adds six bits, and a byte leaves as soon as eight are waiting. For "UE5H": U is 20
// and E is 4, so bits is 1284 with count 12; shifted right by 4 that gives 80, 'P', and four bits
// wait for the next digit. The whole decodes to "PNG".
std::string decode_base64(const std::string& text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t v = digits.find(c);
    if (v == std::string::npos) continue;  // '=' and line breaks
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already written stay above the waiting ones in `bits`; the mask drops them.
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

Browser::Browser(const std::string& directory) {
  const int port = free_port();
  driver_ = std::make_unique<Child>("/usr/bin/chromedriver",
                                    std::vector<std::string>{"--port=" + std::to_string(port)},
                                    directory);
  http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  // Must outlast the 20 seconds for which the driver may hold back a find's reply.
  http_->set_read_timeout(120, 0);
  // chromedriver says when it listens; a session needs it to.
  if (!driver_->wait_for_output("successfully"))
    throw std::runtime_error("chromedriver did not start: " + driver_->out());
  const nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"goog:chromeOptions",
           {{"binary", "/usr/bin/chromium"},
            {"args",
             {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1700", "--user-data-dir=" + directory + "/profile"}}}}}}}}};
  const nlohmann::json reply = command("POST", "/session", caps);
  session_ = reply.at("sessionId");
  // In milliseconds: find() waits up to 20 seconds for an element to appear before it fails.
  command("POST", "/session/" + session_ + "/timeouts", {{"implicit", 20000}});
}

// The session goes first, while chromedriver still runs to close its browser. The delete's result
// is ignored, as a destructor must not throw.
Browser::~Browser() {
  if (!session_.empty()) http_->Delete("/session/" + session_);
  if (driver_) driver_->end_with(SIGTERM);
}

nlohmann::json Browser::command(const std::string& method, const std::string& path,
                                const nlohmann::json& body) {
  const httplib::Result r = method == "GET" ? http_->Get(path)
                            : method == "DELETE"
                                ? http_->Delete(path)
                                : http_->Post(path, body.dump(), "application/json");
  if (!r) throw std::runtime_error("chromedriver did not answer " + path);
  // Without exceptions, so that an error reply that is not JSON reaches the status check and is
  // reported with its text.
  const nlohmann::json reply = nlohmann::json::parse(r->body, nullptr, false);
  if (r->status != 200) throw std::runtime_error("WebDriver " + path + ": " + r->body);
  if (path == "/session") return reply.at("value");
  return reply.at("value");
}

void Browser::go(const std::string& url) {
  command("POST", "/session/" + session_ + "/url", {{"url", url}});
}

std::string Browser::url() {
  return command("GET", "/session/" + session_ + "/url");
}

std::string Browser::find(const std::string& css) {
  const nlohmann::json found = command("POST", "/session/" + session_ + "/element",
                                       {{"using", "css selector"}, {"value", css}});
  return found.at(kElement);
}

void Browser::click(const std::string& element) {
  command("POST", "/session/" + session_ + "/element/" + element + "/click");
}

// For a file input the text is the path of the file to choose.
void Browser::type(const std::string& element, const std::string& text) {
  command("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
}

void Browser::clear(const std::string& element) {
  command("POST", "/session/" + session_ + "/element/" + element + "/clear");
}

std::string Browser::text(const std::string& element) {
  return command("GET", "/session/" + session_ + "/element/" + element + "/text");
}

// `body` is the body of a function: without a `return` the result is null.
nlohmann::json Browser::script(const std::string& body, const nlohmann::json& args) {
  return command("POST", "/session/" + session_ + "/execute/sync",
                 {{"script", body}, {"args", args}});
}

// `body` must return true or false, as get<bool>() throws on anything else, null included. A
// script that fails throws at once and is not tried again. The time is checked before each try, so
// with 0 seconds the script never runs.
bool Browser::wait_until(const std::string& body, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (script(body).get<bool>()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Browser::screenshot_png() {
  return decode_base64(command("GET", "/session/" + session_ + "/screenshot"));
}

}  // namespace zorbelt::test
