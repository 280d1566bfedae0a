// What the console's pages hear without asking: adapters arriving and going, and the progress
// and end of jobs, sent to every open page as Server-Sent Events.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace zorbelt::cli::ui {

class Events {
 public:
  // Queues `data` as an event of type `type` for every page listening.
  void publish(const std::string& type, const nlohmann::json& data);

  // One page's place in the stream: the events it has not yet been sent.
  class Listener {
   public:
    explicit Listener(Events& events);
    // The next events as SSE text ("event: ...\ndata: ...\n\n"...); "" after `wait` without
    // one; `closed` once the console stops.
    std::string next(std::chrono::milliseconds wait, bool* closed);

   private:
    Events& events_;
    uint64_t seen_;
  };

  // Ends every stream (the console stops).
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<uint64_t, std::string>> recent_;  // (number, SSE text), oldest first
  uint64_t published_ = 0;
  bool closed_ = false;
};

}  // namespace zorbelt::cli::ui
