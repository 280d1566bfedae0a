// Host stand-in: the trace log's file (see log_file.h).
#include "log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {

DWORD zorbelt_host_open_log(const char* name, int* descriptor) {
  // No O_TRUNC: the file is emptied only once it is known to be ours and plain. O_NOFOLLOW refuses
  // a link (also one that names nothing, which O_CREAT would otherwise create through), and
  // O_NONBLOCK keeps the open of a FIFO from waiting for a reader.
  const int fd = open(
      name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    switch (errno) {
      case ELOOP:
        return ERROR_CANT_ACCESS_FILE;
      case ENOENT:
      case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
      default:
        return ERROR_ACCESS_DENIED;
    }
  }
  struct stat status {};
  DWORD error = ERROR_SUCCESS;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = ERROR_CANT_ACCESS_FILE;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
  } else if (ftruncate(fd, 0) != 0) {
    error = ERROR_ACCESS_DENIED;
  }
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  *descriptor = fd;
  return ERROR_SUCCESS;
}

void zorbelt_host_write_log(int descriptor, const char* bytes, std::size_t length) {
  while (length != 0) {
    const ssize_t written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a line that cannot be written is dropped
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void zorbelt_host_close_log(int descriptor) {
  close(descriptor);
}

}  // extern "C"
