// A document as the text the tool prints (--json) or its console sends (replies, events).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zorbelt::cli {

// Documents quote what they were given (file names, a request's fields), and those bytes need
// not be UTF-8 (a Latin-1 file name on Linux, a request's %FF): they show as U+FFFD rather than
// failing the output, which would abort a command or, in a job's event, end the console.
inline std::string json_text(const nlohmann::json& doc, int indent = -1) {
  return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zorbelt::cli
