// The flash commands that work on one adapter from start to end (read, write, erase, verify), and
// so may run on each of several adapters at once: their arguments and one run of each.
#pragma once

#include <string>

#include "context.h"

namespace zorbelt::cli {

enum class FlashWork { Read, Write, Erase, Verify };

struct FlashArgs {
  std::string address;
  std::string length;
  std::string output;  // read: the file to write
  std::string file;    // write, verify: the image
  bool chip = false;
  bool widen = false;       // erase: the whole units a range touches
  bool all_ranges = false;  // verify: list every differing range
  bool no_erase = false;
  bool no_verify = false;
};

// "read", "write", "erase", "verify".
const char* flash_work_name(FlashWork work);

// One run of `work` on the adapter `context` chooses: its checks, its requests, its words and
// progress (where the context sends them), its JSON document, and on failure what a single run
// throws (a rescue file saved first where a write's erases had begun).
void run_flash_work(Context& context, FlashWork work, const FlashArgs& args);

}  // namespace zorbelt::cli
