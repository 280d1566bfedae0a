// The exit status and line of a command that ended by an exception.
#include "command_outcome.h"

#include <new>
#include <stdexcept>

#include "errors.h"
#include "interrupt.h"

namespace zorbelt::cli {

CommandOutcome outcome_of_current_exception(const Context& context) {
  try {
    throw;
  } catch (const Interrupted& e) {
    return {e.exit_status(), e.what(), nullptr};
  } catch (const UsageError& e) {
    return {kExitBadInput, e.what(), nullptr};
  } catch (const zorbelt::Error& e) {
    const FailureReport report = failure_report(e, context);
    return {kExitFailed,
            report.line,
            {{"export", e.export_name()},
             {"cause", report.cause},
             {"done", context.work_done()},
             {"log", context.log_file().string()}}};
  } catch (const std::invalid_argument& e) {
    return {kExitBadInput, e.what(), nullptr};
  } catch (const std::bad_alloc&) {
    return {kExitFailed, "not enough memory for this command; ask for less at a time", nullptr};
  } catch (const std::exception& e) {  // work that came out wrong (Failure), and the rest
    return {kExitFailed, e.what(), nullptr};
  }
}

}  // namespace zorbelt::cli
