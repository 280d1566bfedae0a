// Ctrl-C and SIGTERM: the signal only raises a flag; the work stops at its next step by throwing
// Interrupted, so the adapter closes as the stack unwinds and the line says how far it got.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace zorbelt::cli {

class Interrupted : public std::runtime_error {
 public:
  Interrupted(int signal, const std::string& message)
      : std::runtime_error(message), signal_(signal) {}
  int signal() const { return signal_; }
  int exit_status() const { return 128 + signal_; }

 private:
  int signal_;
};

void catch_interrupts();  // once, before the work starts
// Throws Interrupted when a signal came; the message names the work in hand (see below).
void check_interrupt();
// What the work has done so far ("erased 8192 of 65536 bytes"); empty to forget it.
void describe_work_with(std::function<std::string()> describe);

}  // namespace zorbelt::cli
