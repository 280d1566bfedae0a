// The exit status and line of each way a command can fail.
#include "outcome.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "errors.h"
#include "interrupt.h"

namespace zorbelt::cli {

// Turns the exception being handled into an exit status, a line for the user and, for a failed
// adapter call, detail for the JSON document. Call it only inside a catch block, as run() does:
// with no exception in flight the rethrow ends the program.
Outcome outcome_of_exception(const Context& context) {
  try {
    throw;
  } catch (const Interrupted& e) {
    return {e.exit_status(), e.what(), {}, {}};
  } catch (const UsageError& e) {
    return {kExitBadInput, e.what(), {}, {}};
  } catch (const NotEveryAdapter& e) {
    return {e.status(), e.what(), {}, {}};
  } catch (const zorbelt::Error& e) {
    const FailureReport report = failure_report(e, context);
    nlohmann::json detail = {{"export", e.export_name()},
                             {"cause", report.cause},
                             {"done", context.work_done()},
                             {"log", context.log_file().string()}};
    // Left out when the report has no value, so its absence differs from 0.
    if (report.arrived) detail["arrived"] = *report.arrived;
    return {kExitFailed, report.line, std::move(detail), report.cause};
  } catch (const std::invalid_argument& e) {
    return {kExitBadInput, e.what(), {}, {}};
  } catch (const std::bad_alloc&) {
    return {kExitFailed, "not enough memory for this command; ask for less at a time", {}, {}};
  } catch (const std::exception& e) {
    // Must stay last: as a base class it would swallow the standard exceptions above.
    return {kExitFailed, e.what(), {}, {}};
  }
}

}  // namespace zorbelt::cli
