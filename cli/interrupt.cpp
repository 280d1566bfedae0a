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
thread_local int g_held = 0;                               // InterruptsHeld alive on this thread
thread_local const std::atomic<bool>* g_cancel = nullptr;  // CancelWith alive on this thread

extern "C" void on_signal(int signal) {
  g_signal.store(signal, std::memory_order_relaxed);
}

std::string message(int signal, const std::string& done) {
  const char* what = signal == 0 ? "cancelled" : "interrupted";
  return done.empty() ? fmt::format("{}; the adapter is closed", what)
                      : fmt::format("{} ({}); the adapter is closed", what, done);
}

}  // namespace

Interrupted::Interrupted(int signal, const std::string& done)
    : std::runtime_error(message(signal, done)), signal_(signal), done_(done) {}

void catch_interrupts() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

void check_interrupt() {
  const int signal = g_signal.load(std::memory_order_relaxed);
  const bool cancelled = g_cancel != nullptr && g_cancel->load(std::memory_order_relaxed);
  if ((signal == 0 && !cancelled) || g_held > 0) return;
  throw Interrupted(signal, g_describe ? g_describe() : std::string());
}

CancelWith::CancelWith(const std::atomic<bool>& cancel) {
  g_cancel = &cancel;
}

CancelWith::~CancelWith() {
  g_cancel = nullptr;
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
