// The trace log's file: opened for this process alone and only as a plain file, then written
// straight through with no buffer of ours, so that a line is in the file once its write returns
// and survives the process whatever way it ends. Implemented once for Windows and once for the
// host (platform/on_windows, platform/on_host).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorbelt::platform {

// An open log file as a number: a file handle on Windows, a descriptor on the host.
using LogFile = std::intptr_t;
inline constexpr LogFile kNoLogFile = -1;

enum class LogOpen : std::uint8_t {
  Opened,      // emptied and ours alone
  Held,        // another live process writes it: left exactly as it is
  NotRegular,  // a link, a reparse point, a FIFO or a device: left as it is, never written
  Failed,      // could not be created or opened (no write access, a directory of that name)
};

// What each "\n" of a line becomes in the file: CR LF on Windows, as a text-mode stream writes
// it; "\n" on the host.
extern const char kLogLineEnd[];

// Opens `name` for this process's log and empties it, unless another live process writes it
// (Held: left exactly as it is) or it is no plain file (NotRegular: neither followed, nor waited
// on, nor changed). The file is in *file only when Opened.
LogOpen OpenLogFile(const char* name, LogFile* file);

// Writes every byte, as one write of the system where it can: several threads and processes
// write at once, and each write lands whole after the one before. A line that cannot be written
// is dropped. The caller's last-error code stays as it was: lines are written as an export
// returns.
void WriteLogFile(LogFile file, const char* bytes, std::size_t length);

void CloseLogFile(LogFile file);

}  // namespace zorbelt::platform
