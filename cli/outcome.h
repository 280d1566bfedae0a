// What a command's failure means for its user: the exit status, the line that says why, and what
// the JSON document adds. One run of a command and each worker of a run over several adapters
// end through it alike.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "context.h"

namespace zorbelt::cli {

struct Outcome {
  int status = 0;
  std::string message;    // "" when the work succeeded
  nlohmann::json detail;  // null, or an object merged into the document
  std::string cause;      // a failed call's cause as the library tells it; may be empty
};

// The outcome of the exception in flight (call it inside a catch block); rethrows none.
Outcome outcome_of_exception(const Context& context);

}  // namespace zorbelt::cli
