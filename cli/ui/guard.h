// Who may talk to the console: only pages it served itself, in a browser on this machine. Every
// request carries the token (the address's, which the first page load turns into a cookie); the
// Host header names the loopback address and the console's port, so no other name resolves to
// it (DNS rebinding); requests that change anything come from the console's own origin.
#pragma once

#include <string>

namespace zorbelt::cli::ui {

inline constexpr char kTokenCookie[] = "zorbelt_token";

// What a request shows of itself, as its headers and its address give it.
struct RequestFacts {
  std::string method;
  std::string host;         // Host header
  std::string origin;       // Origin header ("" without)
  std::string fetch_site;   // Sec-Fetch-Site header ("" without)
  std::string cookie;       // Cookie header
  std::string query_token;  // ?token=
};

enum class Verdict {
  Allowed,
  AllowedByAddressToken,  // the token came in the address: the reply sets the cookie
  WrongHost,              // refused: another name for this machine, or another port
  CrossOrigin,            // refused: a page of another origin asked for a change
  NoToken,                // refused: no token, or a wrong one
};

class Guard {
 public:
  Guard(std::string token, int port);
  Verdict judge(const RequestFacts& request) const;
  const std::string& token() const { return token_; }
  std::string own_origin() const;  // "http://127.0.0.1:PORT"
  std::string cookie() const;      // the Set-Cookie value that carries the token

 private:
  std::string token_;
  int port_;
};

// 32 random bytes as hex, from the system's source of randomness.
std::string new_token();

// Whether `a` and `b` are equal, in a time that does not tell where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace zorbelt::cli::ui
