// The adapters of a run over several: checked against the table, never by a request.
#include "selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "../errors.h"

namespace zorbelt::cli {

std::vector<std::string> choose_adapters(const CommonOptions& options) {
  if (options.index)
    throw UsageError("-i chooses one adapter; for several give -s for each, or --all");
  if (options.all && !options.serials.empty())
    throw UsageError("choose the adapters with -s or with --all, not both");
  // Taken once, so every serial is checked against the same list.
  const std::vector<AdapterInfo> present = adapters();
  std::vector<std::string> chosen;
  if (options.all) {
    // Adapters in another state are passed over without a word; only when none is left does the
    // run fail.
    for (const AdapterInfo& a : present)
      if (a.state == SlotState::Closed) chosen.push_back(a.serial);
    if (chosen.empty())
      throw UsageError(present.empty() ? "--all: no adapter is present"
                                       : "--all: every adapter present is open in a program");
    return chosen;
  }
  for (const std::string& serial : options.serials) {
    if (serial.empty()) throw UsageError("-s: an empty serial number names no adapter");
    // Twice the same serial would set two workers on one adapter. The comparison is exact, letter
    // case included.
    if (std::find(chosen.begin(), chosen.end(), serial) != chosen.end())
      throw UsageError(fmt::format("-s {} names the same adapter twice", serial));
    // Only presence is checked for -s, not the slot's state, so an adapter open elsewhere passes
    // this point.
    if (std::none_of(present.begin(), present.end(),
                     [&](const AdapterInfo& a) { return a.serial == serial; }))
      throw UsageError(fmt::format("no adapter with serial number {} is present", serial));
    chosen.push_back(serial);
  }
  return chosen;
}

std::string output_for(const std::string& pattern, const std::string& serial) {
  std::string word = serial;
  for (char& c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  std::string out = pattern;
  constexpr std::string_view kField = "{serial}";
  // The search goes on behind the inserted word, so inserted text is not scanned again. With
  // serial "Z1", "flash-{serial}.bin" has its field at 6, becomes "flash-Z1.bin", and the next
  // search starts at 8.
  for (std::size_t at = out.find(kField); at != std::string::npos;
       at = out.find(kField, at + word.size()))
    out.replace(at, kField.size(), word);
  return out;
}

}  // namespace zorbelt::cli
