// The trace log's file: opened for this process alone and only as a plain file, then written
// straight through with no buffer of ours, so that a line is in the file once its write returns
// and survives the process whatever way it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32.h"
#ifndef _WIN32
#include "host/log_file.h"
#endif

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

#ifdef _WIN32

// Each "\n" of a line reaches the file as CR LF, as a text-mode stream writes it.
inline constexpr char kLogLineEnd[] = "\r\n";

// Share mode read only: readers are welcome, a second writer is refused by the system for as long
// as this process holds the handle (its end closes it). The file is opened as it is, a link or a
// reparse point itself rather than what it names, and emptied only once it is known to be a
// plain file on a disk.
inline LogOpen OpenLogFile(const char* name, LogFile* file) {
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? LogOpen::Held : LogOpen::Failed;
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain = GetFileType(handle) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & kNotPlain) == 0;
  if (!plain || !SetEndOfFile(handle)) {
    CloseHandle(handle);
    return plain ? LogOpen::Failed : LogOpen::NotRegular;
  }
  *file = reinterpret_cast<LogFile>(handle);
  return LogOpen::Opened;
}

// Several threads write at once: the system serialises writes on a handle opened for
// synchronous use, so each write lands whole after the one before. The caller's last-error code
// stays as it was: lines are written as an export returns.
inline void WriteLogFile(LogFile file, const char* bytes, std::size_t length) {
  const DWORD error = GetLastError();
  while (length != 0) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes, static_cast<DWORD>(length), &written,
                   nullptr) ||
        written == 0)
      break;  // a line that cannot be written is dropped
    bytes += written;
    length -= written;
  }
  SetLastError(error);
}

inline void CloseLogFile(LogFile file) {
  CloseHandle(reinterpret_cast<HANDLE>(file));
}

#else

inline constexpr char kLogLineEnd[] = "\n";

inline LogOpen OpenLogFile(const char* name, LogFile* file) {
  int descriptor = -1;
  switch (zorbelt_host_open_log(name, &descriptor)) {
    case ERROR_SUCCESS:
      *file = descriptor;
      return LogOpen::Opened;
    case ERROR_SHARING_VIOLATION:
      return LogOpen::Held;
    case ERROR_CANT_ACCESS_FILE:
      return LogOpen::NotRegular;
    default:
      return LogOpen::Failed;
  }
}

inline void WriteLogFile(LogFile file, const char* bytes, std::size_t length) {
  zorbelt_host_write_log(static_cast<int>(file), bytes, length);
}

inline void CloseLogFile(LogFile file) {
  zorbelt_host_close_log(static_cast<int>(file));
}

#endif

}  // namespace zorbelt::platform
