// The signal flag and the line that reports an interrupted command.
#include "interrupt.h"

#include <fmt/format.h>

#include <atomic>
#include <csignal>

namespace zorbelt::cli {
namespace {

// Lock-free, so the handler may set it; every worker thread reads it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Per thread: each worker of a run over several adapters describes and holds its own work.
thread_local std::function<std::string()> g_describe;
thread_local int g_held = 0;  // InterruptsHeld alive on this thread

extern "C" void on_signal(int signal) {
  g_signal.store(signal, std::memory_order_relaxed);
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
  const int signal = g_signal.load(std::memory_order_relaxed);
  if (signal == 0 || g_held > 0) return;
  throw Interrupted(signal, g_describe ? g_describe() : std::string());
}

int interrupt_signal() {
  return g_signal.load(std::memory_order_relaxed);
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
