// Which adapters a run over several takes, decided from the device table before any request.
#pragma once

#include <string>
#include <vector>

#include "../context.h"

namespace zorbelt::cli {

// Every -s names exactly one adapter present, and none twice; --all takes every adapter present
// that no program has open. Throws UsageError otherwise. The library must be loaded.
std::vector<std::string> choose_adapters(const CommonOptions& options);

// `pattern` with each "{serial}" replaced by `serial` (made fit for a file name).
std::string output_for(const std::string& pattern, const std::string& serial);

}  // namespace zorbelt::cli
