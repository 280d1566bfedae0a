// How a command that threw ended, as the tool reports it: the exit status, the line and the
// details that join the JSON document. The command line and the web console say the same.
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

#include "context.h"

namespace zorbelt::cli {

struct CommandOutcome {
  int status = 0;         // the exit status (kExitFailed, kExitBadInput, 128 + signal)
  std::string message;    // the line after "zorbelt: "
  nlohmann::json detail;  // for a failed call: export, cause, done, log; else null
};

// For the std::exception in flight: call it inside a catch block.
CommandOutcome outcome_of_current_exception(const Context& context);

}  // namespace zorbelt::cli
