// Checked writes of stdout, and its close at the end of a run.
#include "output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errors.h"

namespace zorbelt::cli {
namespace {

bool g_failure_known = false;  // a failed write of stdout was thrown: said, or a closed pipe
bool g_closed = false;         // the reader of stdout has gone

[[noreturn]] void stdout_failed(int error) {
  g_failure_known = true;
  if (error == EPIPE) {
    g_closed = true;
    throw StdoutClosed();
  }
  throw Failure(fmt::format("cannot write stdout: {}", std::strerror(error)));
}

void write_checked(std::FILE* stream, const void* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, stream) == size && !std::ferror(stream)) return;
  if (stream == stdout) stdout_failed(errno != 0 ? errno : EIO);
}

}  // namespace

#ifdef _WIN32
const int kExitStdoutClosed = kExitFailed;
#else
const int kExitStdoutClosed = 128 + SIGPIPE;
#endif

bool names_stdout(const std::string& path) {
  if (path == "-") return true;
#ifdef _WIN32
  return false;
#else
  struct stat named {
  }, out{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         named.st_dev == out.st_dev && named.st_ino == out.st_ino;
#endif
}

void put(std::FILE* stream, std::string_view text) {
  write_checked(stream, text.data(), text.size());
}

void put_data(std::span<const uint8_t> bytes) {
#ifdef _WIN32
  static const bool binary = [] {
    std::fflush(stdout);
    return _setmode(_fileno(stdout), _O_BINARY) != -1;
  }();
  (void)binary;
#endif
  write_checked(stdout, bytes.data(), bytes.size());
}

void flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) stdout_failed(errno != 0 ? errno : EIO);
}

bool stdout_has_failed() {
  return g_failure_known;
}

int close_stdout(int status) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  int error = errno;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return status;
  if (g_closed || error == EPIPE) return status == 0 ? kExitStdoutClosed : status;
  if (!g_failure_known)
    fmt::print(stderr, "zorbelt: cannot write stdout: {}\n",
               std::strerror(error != 0 ? error : EIO));
  return status == 0 ? kExitFailed : status;
}

void take_closed_pipes_as_errors() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zorbelt::cli
