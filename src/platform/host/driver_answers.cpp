// Host stand-in: the process's odd driver, if it set one (see driver_answers.h).
#include "driver_answers.h"

#include <atomic>

namespace zorbelt::host {
namespace {

// Keeps one process-wide pointer to a table of hooks and calls through it at two points of a
// request; with no table, or a null hook in it, the fate or completion passes unchanged.
std::atomic<const DriverAnswers*> g_answers{nullptr};

}  // namespace

void set_driver_answers(const DriverAnswers* answers) {
  g_answers.store(answers);
}

void driver_answer_issued(sim::AdapterState& state, const sim::Request& request, sim::Fate& fate) {
  // Loaded once, so the null tests and the call use the same table even if set_driver_answers
  // swaps it meanwhile.
  const DriverAnswers* a = g_answers.load(std::memory_order_relaxed);
  if (a != nullptr && a->issued != nullptr) a->issued(state, request, fate, a->context);
}

void driver_answer_completed(sim::AdapterState& state, const sim::Fate& fate, std::uint8_t* buffer,
                             std::uint32_t length, sim::Completion& completion) {
  const DriverAnswers* a = g_answers.load(std::memory_order_relaxed);
  if (a != nullptr && a->completed != nullptr)
    a->completed(state, fate, buffer, length, completion, a->context);
}

}  // namespace zorbelt::host
