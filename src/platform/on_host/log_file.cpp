// The host: the trace log's file through the stand-in's log calls (see log_file.h).
#include "../log_file.h"

#include "../host/log_file.h"
#include "../win32.h"

namespace zorbelt::platform {

// Passes opening, writing and closing to the host's log calls, with the descriptor kept in a
// LogFile between them.
extern const char kLogLineEnd[] = "\n";

// `*file` is set only when the result is Opened; after any other result there is no descriptor to
// write to or close.
LogOpen OpenLogFile(const char* name, LogFile* file) {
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

void WriteLogFile(LogFile file, const char* bytes, std::size_t length) {
  zorbelt_host_write_log(static_cast<int>(file), bytes, length);
}

void CloseLogFile(LogFile file) {
  zorbelt_host_close_log(static_cast<int>(file));
}

}  // namespace zorbelt::platform
