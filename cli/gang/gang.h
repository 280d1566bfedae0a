// A flash command on several adapters at once: one worker thread per adapter, each running the
// command's single run on its own adapter, so that one adapter's failure never stops or spoils
// the others; one line per adapter while they work, a table when they are done.
#pragma once

#include "../context.h"
#include "../flash_work.h"

namespace zorbelt::cli {

// Runs `work` on every adapter the options choose (-s more than once, or --all). The choice and
// the arguments are checked before any request. Returns when every adapter succeeded (the table
// printed, the JSON document filled); throws NotEveryAdapter otherwise.
void run_gang(Context& context, FlashWork work, const FlashArgs& args);

}  // namespace zorbelt::cli
