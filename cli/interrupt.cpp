// The signal flag and the line that reports an interrupted command.
#include "interrupt.h"

#include <fmt/format.h>

#include <csignal>

namespace zorbelt::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;
std::function<std::string()> g_describe;
int g_held = 0;  // InterruptsHeld alive; the tool's work runs on one thread

extern "C" void on_signal(int signal) {
  g_signal = signal;
}

std::string message(const std::string& done) {
  return done.empty() ? std::string("interrupted; the adapter is closed")
                      : fmt::format("interrupted ({}); the adapter is closed", done);
}

}  // namespace

Interrupted::Interrupted(int signal, const std::string& done)
    : std::runtime_error(message(done)), signal_(signal), done_(done) {}

void catch_interrupts() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

void check_interrupt() {
  const int signal = g_signal;
  if (signal == 0 || g_held > 0) return;
  throw Interrupted(signal, g_describe ? g_describe() : std::string());
}

void describe_work_with(std::function<std::string()> describe) {
  g_describe = std::move(describe);
}

InterruptsHeld::InterruptsHeld() {
  ++g_held;
}

InterruptsHeld::~InterruptsHeld() {
  --g_held;
}

}  // namespace zorbelt::cli
