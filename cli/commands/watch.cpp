// zorbelt watch: the adapters present when it starts, then arrivals and removals as the
// library's callback reports them, until interrupted (or until --count events have been seen).
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "../errors.h"
#include "../json_text.h"
#include "../library_loading.h"
#include "commands.h"

namespace zorbelt::cli {
namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void on_interrupt(int) {
  g_interrupted.store(true);
}

struct Event {
  DeviceIndex index;
  const char* what;  // "present", "arrived", "removed"
  std::string serial;
};

}  // namespace

void add_watch(CLI::App& app, Context& context) {
  CLI::App* watch = app.add_subcommand("watch", "Print adapter arrivals and removals until Ctrl-C");
  static unsigned count = 0;
  watch->add_option("--count", count, "Stop after this many arrivals and removals (0: never)");
  watch->callback([&context] {
    context.begin();
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Event> events;
    std::map<DeviceIndex, std::string> serials;  // each slot's adapter, as it arrived
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    HotPlugWatch hot_plug([&](DeviceIndex index, bool arrived) {
      // The serial is read here, on the monitor thread while the event is handled: by the time
      // the main thread prints, the slot may already have changed again. A removed slot reads as
      // empty, so a removal names the adapter that arrived there.
      char field[10] = {};
      const bool known = Zorbelt_GetSerialNo(index, field) != DEV_NOT_EXIST;
      {
        std::lock_guard lock(mutex);
        std::string serial = known ? detail::serial_text(field) : serials[index];
        if (arrived) serials[index] = serial;
        events.push_back({index, arrived ? "arrived" : "removed", std::move(serial)});
      }
      changed.notify_one();
    });
    // A watch that would wait for events that never come ends at once, saying why.
    if (const std::uint32_t no_events = library_last_error(); no_events != 0) {
      throw Failure(fmt::format(
          "no hot-plug events reach this process (last error {}): watching would show nothing; "
          "the log says more: {}",
          no_events, context.log_file().string()));
    }
    {
      // Those already present come first; an event of the monitor waits on the lock meanwhile.
      std::lock_guard lock(mutex);
      std::deque<Event> present;
      for (const AdapterInfo& a : adapters()) {
        serials[a.index] = a.serial;
        present.push_back({a.index, "present", a.serial});
      }
      events.insert(events.begin(), present.begin(), present.end());
    }
    if (!context.options.json) {
      put(stdout, "watching for adapters; Ctrl-C ends\n");
      flush_stdout();
    }
    context.doc() = nullptr;  // the events are the output
    unsigned seen = 0;
    std::unique_lock lock(mutex);
    while (!g_interrupted.load() && (count == 0 || seen < count)) {
      // The signal handler cannot notify: look at its flag a few times a second.
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return !events.empty(); });
      while (!events.empty() && (count == 0 || seen < count)) {
        const Event e = events.front();
        events.pop_front();
        if (std::string_view(e.what) != "present") ++seen;  // --count counts changes only
        const std::string& serial = e.serial;
        // One line per event, flushed, so a pipe sees it at once (and a closed one ends the
        // watch); with --json one object a line.
        if (context.options.json)
          put(stdout,
              json_text(nlohmann::json{{"event", e.what}, {"index", e.index}, {"serial", serial}}) +
                  "\n");
        else
          put(stdout, fmt::format("{} {} {}\n", e.what, e.index, serial));
        flush_stdout();
      }
    }
  });
}

}  // namespace zorbelt::cli
