// Windows: the trace log's file through CreateFileA and WriteFile (see log_file.h).
#include "../log_file.h"

#include "../win32.h"

namespace zorbelt::platform {

extern const char kLogLineEnd[] = "\r\n";

// Share mode read only: readers are welcome, a second writer is refused by the system for as long
// as this process holds the handle (its end closes it). The file is opened as it is, a link or a
// reparse point itself rather than what it names, and emptied only once it is known to be a
// plain file on a disk.
LogOpen OpenLogFile(const char* name, LogFile* file) {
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
void WriteLogFile(LogFile file, const char* bytes, std::size_t length) {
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

void CloseLogFile(LogFile file) {
  CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace zorbelt::platform
