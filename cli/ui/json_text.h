// A document of the console as the text it sends (replies, events).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zorbelt::cli::ui {

// The tool's lines quote what they were given, and a request's bytes need not be UTF-8: those
// show as U+FFFD rather than failing the reply (or, in a job's event, ending the console).
inline std::string json_text(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zorbelt::cli::ui
