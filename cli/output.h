// The tool's stdout: data alone when a command's data goes there (every word then on stderr),
// every write checked, and a closed pipe taken as Unix tools take it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorbelt::cli {

// The reader of stdout has gone (a closed pipe): the work stops, the adapter closes as the stack
// unwinds, and the tool ends with the status SIGPIPE gives other tools, without a word.
class StdoutClosed : public std::runtime_error {
 public:
  StdoutClosed() : std::runtime_error("stdout was closed") {}
};

// True for "-" and for a path that names the file stdout already is (/dev/stdout, /dev/fd/1).
bool names_stdout(const std::string& path);

// Writes `text` to `stream` (stdout or stderr); a failed write of stdout throws StdoutClosed or
// Failure ("cannot write stdout: ..."). A failure to write stderr is not reported anywhere.
void put(std::FILE* stream, std::string_view text);
// Data bytes, unchanged (binary mode on Windows), to stdout; failures as put().
void put_data(std::span<const uint8_t> bytes);
// Hands what stdout holds to the system now; failures as put().
void flush_stdout();
// True once a write of stdout has failed (and was said, or was a closed pipe): nothing more is
// written there, since a second attempt could only fail again, without its cause.
bool stdout_has_failed();

// The exit status of a run whose stdout was closed: that of a tool SIGPIPE ended (1 on Windows).
extern const int kExitStdoutClosed;

// Once the command has ended with `status`: flushes and closes stdout. A failure of stdout that
// no earlier message said is said on stderr and turns a success into 1; a closed pipe gives
// kExitStdoutClosed, without a word.
int close_stdout(int status);

// Ignores SIGPIPE, so that a closed pipe shows as a failed write the tool handles (the adapter
// closed, the library's log ended) rather than a death; once, before the work starts.
void take_closed_pipes_as_errors();

}  // namespace zorbelt::cli
