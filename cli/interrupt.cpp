// The signal flag and the line that reports an interrupted command.
#include "interrupt.h"

#include <fmt/format.h>

#include <atomic>
#include <csignal>

namespace zorbelt::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;
std::function<std::string()> g_describe;

extern "C" void on_signal(int signal) {
  g_signal = signal;
}

}  // namespace

void catch_interrupts() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

void check_interrupt() {
  const int signal = g_signal;
  if (signal == 0) return;
  const std::string done = g_describe ? g_describe() : std::string();
  throw Interrupted(signal, done.empty()
                                ? std::string("interrupted; the adapter is closed")
                                : fmt::format("interrupted ({}); the adapter is closed", done));
}

void describe_work_with(std::function<std::string()> describe) {
  g_describe = std::move(describe);
}

}  // namespace zorbelt::cli
