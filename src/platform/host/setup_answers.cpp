// Host stand-in: the process's own SetupDi answers, if it set some (see setup_answers.h).
#include "setup_answers.h"

#include <atomic>

namespace zorbelt::host {
namespace {

std::atomic<const SetupAnswers*> g_answers{nullptr};

}  // namespace

void set_setup_answers(const SetupAnswers* answers) {
  g_answers.store(answers);
}

const SetupAnswers* setup_answers() {
  return g_answers.load();
}

}  // namespace zorbelt::host
