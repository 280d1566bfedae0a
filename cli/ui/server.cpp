// The console's server: binding, the guard before every route, the page, the event stream.
#include "server.h"

#include <fmt/format.h>

#include "../errors.h"
#include "page_assets.h"

namespace zorbelt::cli::ui {
namespace {

using httplib::Request;
using httplib::Response;

// The console's own directory for uploads and the bytes jobs read, readable by the user only.
std::filesystem::path make_scratch(const std::string& token) {
  // The name takes 16 characters of a token drawn for it alone; the guard gets another, so the
  // path does not give away the one requests need.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zorbelt-ui-" + token.substr(0, 16));
  std::filesystem::create_directories(dir);
  // `replace` sets exactly the owner's rights, also on a directory that already existed, which
  // create_directories accepts without an error.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  return dir;
}

// Returns the port really bound, which the guard and the printed address need: with 0 the system
// picks it.
int bind_loopback(httplib::Server& server, int port) {
  if (port == 0) {
    const int bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) throw Failure("no free port on 127.0.0.1 for the console");
    return bound;
  }
  if (!server.bind_to_port("127.0.0.1", port))
    throw UsageError(fmt::format("--port: 127.0.0.1:{} cannot be bound (in use?)", port));
  return port;
}

const char* refusal(Verdict verdict) {
  switch (verdict) {
    case Verdict::WrongHost:
      return "refused: the console answers only to http://127.0.0.1 with its port";
    case Verdict::CrossOrigin:
      return "refused: a page of another origin may not change anything here";
    default:
      return "refused: this needs the console's token (open the address it printed)";
  }
}

}  // namespace

// Initializers run in the order the header declares the members: server_ exists before it is
// bound, port_ before guard_ takes it, events_ and scratch_ before jobs_.
ConsoleServer::ConsoleServer(Context& host, int port)
    : scratch_(make_scratch(new_token())),
      port_(bind_loopback(server_, port)),
      guard_(new_token(), port_),
      runner_(host),
      jobs_(events_, scratch_),
      api_(runner_, jobs_) {
  // An open event stream holds its worker for as long as it lasts, so listening pages use up some
  // of these 32.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_payload_max_length(kLargestUpload + 1);
  server_.set_keep_alive_timeout(2);
  add_routes();
  watch_ = std::make_unique<HotPlugWatch>([this](DeviceIndex index, bool arrived) {
    events_.publish(arrived ? "arrival" : "removal", {{"index", index}});
  });
}

// watch_ goes first, as its callback publishes to events_; closing events_ then lets the streams
// finish, as the join waits for the workers serving them. thread_ is joinable only if start() ran.
ConsoleServer::~ConsoleServer() {
  watch_.reset();
  events_.close();
  server_.stop();
  if (thread_.joinable()) thread_.join();
  // With an error code to fill, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(scratch_, ignored);
}

std::string ConsoleServer::address() const {
  return fmt::format("{}/?token={}", guard_.own_origin(), guard_.token());
}

// The constructor has bound the port, so a bind error is thrown there and not on this thread. Call
// it once: assigning over a joinable thread ends the program.
void ConsoleServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

void ConsoleServer::add_routes() {
  server_.set_default_headers({{"Cache-Control", "no-store"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"X-Frame-Options", "DENY"},
                               {"Referrer-Policy", "no-referrer"},
                               {"Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data:; "
                                "frame-ancestors 'none'"}});
  server_.set_pre_routing_handler([this](const Request& req, Response& res) {
    const Verdict verdict =
        guard_.judge({req.method, req.get_header_value("Host"), req.get_header_value("Origin"),
                      req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Cookie"),
                      req.get_param_value("token")});
    if (verdict == Verdict::Allowed) return httplib::Server::HandlerResponse::Unhandled;
    if (verdict == Verdict::AllowedByAddressToken) {
      // The token moves to a cookie; the page's address loses it (and the history with it).
      res.set_header("Set-Cookie", guard_.cookie());
      // Only "/" is redirected; another path that brings the token goes on to its route, and its
      // reply sets the cookie too.
      if (req.path != "/") return httplib::Server::HandlerResponse::Unhandled;
      res.set_redirect("/");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = verdict == Verdict::WrongHost ? 421 : 403;
    res.set_content(nlohmann::json{{"error", refusal(verdict)}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const PageAsset* asset = kPageAssets; !asset->path.empty(); ++asset)
    server_.Get(std::string(asset->path), [asset](const Request&, Response& res) {
      res.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->type).c_str());
    });

  server_.Get("/api/events", [this](const Request&, Response& res) {
    // Shared because the provider outlives this handler and std::function must be able to copy it.
    auto listener = std::make_shared<Events::Listener>(events_);
    res.set_chunked_content_provider(
        "text/event-stream", [listener](std::size_t offset, httplib::DataSink& sink) {
          // `offset` counts the bytes sent so far: 0 on the first call, 13 after this greeting. A
          // line that begins with a colon is a comment in an event stream, so the page's script
          // sees no event.
          if (offset == 0) {  // at once: the page knows it listens
            const std::string hello = ": listening\n\n";
            return sink.write(hello.data(), hello.size());
          }
          bool closed = false;
          std::string text = listener->next(std::chrono::seconds(2), &closed);
          if (closed) {
            sink.done();
            return true;
          }
          if (text.empty()) text = ": still here\n\n";  // finds a page that went
          // A failed write returns false, which ends the stream and frees its worker.
          return sink.write(text.data(), text.size());
        });
  });
  api_.add_routes(server_);
}

}  // namespace zorbelt::cli::ui
