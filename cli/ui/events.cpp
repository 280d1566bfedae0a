// The event stream: a short history every listener reads from at its own pace.
#include "events.h"

#include <fmt/format.h>

#include "../json_text.h"

namespace zorbelt::cli::ui {
namespace {

// A page that falls this far behind (a tab in the background) skips the oldest events.
constexpr std::size_t kKept = 256;

}  // namespace

void Events::publish(const std::string& type, const nlohmann::json& data) {
  {
    const std::lock_guard lock(mutex_);
    ++published_;
    recent_.emplace_back(published_, fmt::format("id: {}\nevent: {}\ndata: {}\n\n", published_,
                                                 type, json_text(data)));
    if (recent_.size() > kKept) recent_.pop_front();
  }
  changed_.notify_all();
}

void Events::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

Events::Listener::Listener(Events& events) : events_(events) {
  const std::lock_guard lock(events.mutex_);
  seen_ = events.published_;
}

std::string Events::Listener::next(std::chrono::milliseconds wait, bool* closed) {
  std::unique_lock lock(events_.mutex_);
  events_.changed_.wait_for(lock, wait,
                            [&] { return events_.closed_ || events_.published_ > seen_; });
  *closed = events_.closed_;
  std::string text;
  for (const auto& [number, event] : events_.recent_)
    if (number > seen_) text += event;
  seen_ = events_.published_;
  return text;
}

}  // namespace zorbelt::cli::ui
