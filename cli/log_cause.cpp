// Reading the cause of a failure out of the library's log.
#include "log_cause.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zorbelt::cli {
namespace {

struct KnownLine {
  std::string_view text;   // a part of the line the library writes
  std::string_view cause;  // what it means to the user
};

constexpr std::string_view kUnplugged = "the adapter was unplugged";
constexpr std::string_view kLeftOutOfStep =
    "; the adapter is out of step now: reset it (zorbelt reset)";

// First match wins: the rows most particular come first.
constexpr KnownLine kKnownLines[] = {
    // The refusal of a call on a slot out of step, not the line that marks it so: the call that
    // failed first has its own cause further down.
    {"out of step with the adapter: ", "out of step: reset it (zorbelt reset)"},
    {"err=1167", kUnplugged},
    {"err = 1167", kUnplugged},
    {"DBT_DEVICEREMOVECOMPLETE", kUnplugged},
    {"err=995", "the request was cancelled"},
    {"err = 995", "the request was cancelled"},
    {"TimeOut", "timed out"},
    {" has opened", "the adapter is already open (in this or another program)"},
    {"INVALID_HANDLE_VALUE", "the system would not open the adapter"},
    {"verify fail", "the adapter did not confirm the data it was sent"},
    {"dwRealSize equal to 0", "the adapter answered with nothing"},
};

// "WriteFile fail err=31" and "ReadFile fail err = 31": the system's own code.
std::string system_error_cause(std::string_view line) {
  const std::size_t at = line.find("err");
  if (at == std::string_view::npos || line.find(" fail ") == std::string_view::npos) return "";
  std::size_t i = at + 3;
  while (i < line.size() && (line[i] == ' ' || line[i] == '=')) ++i;
  std::size_t end = i;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  if (end == i) return "";
  return fmt::format("the system reported error {}", line.substr(i, end - i));
}

// What a call's lines say went wrong, before what it left behind.
std::string first_cause(std::string_view lines) {
  for (const KnownLine& known : kKnownLines)
    if (lines.find(known.text) != std::string_view::npos) return std::string(known.cause);
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    if (std::string cause = system_error_cause(lines.substr(start, end - start)); !cause.empty())
      return cause;
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string cause_from_lines(std::string_view text, std::string_view export_name, int slot) {
  // The call's lines: from its last entry line on (the monitor's lines, and those of calls on
  // other adapters, may fall in between). A per-device export's entry line names its slot.
  std::size_t from = std::string_view::npos;
  if (slot >= 0) from = text.rfind(fmt::format("RAZ2ivu[{}] {}++", slot, export_name));
  if (from == std::string_view::npos) from = text.rfind(fmt::format("{}++", export_name));
  if (from == std::string_view::npos) return "";
  const std::string_view lines = text.substr(from);
  std::string cause = first_cause(lines);
  // The failure that leaves the slot out of step is the one to say so: the next run of the tool
  // opens afresh and cannot know that the adapter may still hold this call's late reply.
  // An adapter that has gone comes back afresh when it is plugged in again.
  if (lines.find("out of step with the adapter from here") != std::string_view::npos &&
      cause != kUnplugged)
    cause += cause.empty() ? kLeftOutOfStep.substr(2) : kLeftOutOfStep;
  return cause;
}

std::string cause_from_log(const std::filesystem::path& log, std::string_view export_name,
                           int slot) {
  if (log.empty()) return "";
  std::fflush(nullptr);  // the library's log stream shares this C runtime and its buffers
  std::ifstream in(log, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return cause_from_lines(text.str(), export_name, slot);
}

}  // namespace zorbelt::cli
