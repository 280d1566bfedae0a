// The web console's server: on 127.0.0.1 only, every request past the guard, the page's files,
// the API and the event stream; hot-plug events from the library; its scratch directory.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../context.h"
#include "api.h"
#include "command_runner.h"
#include "events.h"
#include "guard.h"
#include "jobs.h"

namespace zorbelt::cli::ui {

class ConsoleServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free port); throws UsageError when it cannot.
  ConsoleServer(Context& host, int port);
  ~ConsoleServer();  // stops: ends the jobs (their adapters close), the streams, the server

  // "http://127.0.0.1:PORT/?token=..."
  std::string address() const;
  // Serves on a thread of its own until the object goes.
  void start();

 private:
  void add_routes();

  std::filesystem::path scratch_;
  httplib::Server server_;
  int port_;
  Guard guard_;
  Events events_;
  CommandRunner runner_;
  Jobs jobs_;
  Api api_;
  std::unique_ptr<HotPlugWatch> watch_;
  std::thread thread_;
};

}  // namespace zorbelt::cli::ui
