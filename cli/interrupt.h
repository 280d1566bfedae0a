// Ctrl-C and SIGTERM: the signal only raises a flag; the work stops at its next step by throwing
// Interrupted, so the adapter closes as the stack unwinds and the line says how far it got.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace zorbelt::cli {

class Interrupted : public std::runtime_error {
 public:
  // `done` says how far the work got ("erased 8192 of 65536 bytes"); may be empty. Signal 0:
  // the work was cancelled by whoever asked for it (a job of the web console).
  Interrupted(int signal, const std::string& done);
  int signal() const { return signal_; }
  int exit_status() const { return 128 + signal_; }
  const std::string& done() const { return done_; }

 private:
  int signal_;
  std::string done_;
};

void catch_interrupts();  // once, before the work starts
// Throws Interrupted when a signal came; the message names the work in hand (see below).
// Any thread may call it: each stops at its own next step.
void check_interrupt();
// The signal that came, or 0 (for loops that wait rather than work).
int interrupt_signal();
// What this thread's work has done so far ("erased 8192 of 65536 bytes"); empty to forget it.
void describe_work_with(std::function<std::string()> describe);

// While one lives, check_interrupt() on this thread also stops the work once `cancel` is set:
// the console's jobs are cancelled as Ctrl-C stops a command.
class CancelWith {
 public:
  explicit CancelWith(const std::atomic<bool>& cancel);
  ~CancelWith();
  CancelWith(const CancelWith&) = delete;
  CancelWith& operator=(const CancelWith&) = delete;
};

// While one lives, check_interrupt() lets this thread's work go on: for work that must not stop
// half done.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

}  // namespace zorbelt::cli
