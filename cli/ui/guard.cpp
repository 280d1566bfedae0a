// The console's checks on every request.
#include "guard.h"

#include <fmt/format.h>

#include <random>
#include <string_view>

namespace zorbelt::cli::ui {
namespace {

// Methods other than these two count as changes, so an unfamiliar one gets the origin checks too.
bool changes_state(const std::string& method) {
  return method != "GET" && method != "HEAD";
}

// The value of cookie `name` in a Cookie header ("a=1; zorbelt_token=...").
std::string cookie_value(std::string_view header, std::string_view name) {
  // Takes one pair per pass: for "a=1; zorbelt_token=x" the first does not match, and the second
  // loses its leading space and yields "x".
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' must follow the name directly, so a cookie whose name merely starts with this one
    // does not match.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return "";
}

}  // namespace

Guard::Guard(std::string token, int port) : token_(std::move(token)), port_(port) {}

std::string Guard::own_origin() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::string Guard::cookie() const {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, token_);
}

Verdict Guard::judge(const RequestFacts& request) const {
  // An exact text match, so "localhost" with the right port is refused as well.
  if (request.host != fmt::format("127.0.0.1:{}", port_)) return Verdict::WrongHost;
  if (changes_state(request.method)) {
    if (!request.origin.empty() && request.origin != own_origin()) return Verdict::CrossOrigin;
    if (!request.fetch_site.empty() && request.fetch_site != "same-origin")
      return Verdict::CrossOrigin;
  }
  // The cookie is tried first, so a request that has both is not sent the cookie again.
  if (same_secret(cookie_value(request.cookie, kTokenCookie), token_)) return Verdict::Allowed;
  if (same_secret(request.query_token, token_)) return Verdict::AllowedByAddressToken;
  return Verdict::NoToken;
}

std::string new_token() {
  std::random_device random;
  std::string token;
  // Eight 32-bit draws of eight digits each make 64 characters; the zero padding keeps that length
  // fixed.
  for (int i = 0; i < 8; ++i) token += fmt::format("{:08x}", random());
  return token;
}

bool same_secret(const std::string& a, const std::string& b) {
  // Two empty strings do not match, so a request without a token cannot equal an empty one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differs |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differs == 0;
}

}  // namespace zorbelt::cli::ui
