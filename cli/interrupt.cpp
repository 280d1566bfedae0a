// The signal flag and the line that reports an interrupted command.
#include "interrupt.h"

#include <fmt/format.h>

#include <csignal>

namespace zorbelt::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;
// The work in hand is the thread's own: the console runs commands on several threads.
thread_local std::function<std::string()> t_describe;
thread_local int t_held = 0;  // InterruptsHeld alive
thread_local const std::atomic<bool>* t_cancel = nullptr;

extern "C" void on_signal(int signal) {
  g_signal = signal;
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

bool interrupt_pending() {
  return g_signal != 0;
}

void check_interrupt() {
  const int signal = g_signal;
  const bool cancelled = t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed);
  if ((signal == 0 && !cancelled) || t_held > 0) return;
  throw Interrupted(signal, t_describe ? t_describe() : std::string());
}

CancelWith::CancelWith(const std::atomic<bool>& cancel) {
  t_cancel = &cancel;
}

CancelWith::~CancelWith() {
  t_cancel = nullptr;
}

void describe_work_with(std::function<std::string()> describe) {
  t_describe = std::move(describe);
}

InterruptsHeld::InterruptsHeld() {
  ++t_held;
}

InterruptsHeld::~InterruptsHeld() {
  --t_held;
}

}  // namespace zorbelt::cli
