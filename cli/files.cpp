// Files for commands, read and written whole in binary mode.
#include "files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "errors.h"

namespace zorbelt::cli {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Without this flag the Windows runtime writes each 0x0A byte as 0x0D 0x0A, which corrupts binary
// data.
constexpr int kBinary = O_BINARY;
#ifndef W_OK
#define W_OK 2
#endif
#else
constexpr int kBinary = 0;
#endif

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void cannot_write(const std::string& path, int error) {
  throw Failure(fmt::format("cannot write {}: {}", path, std::strerror(error)));
}

// Every byte, then the close; the first error number, or 0.
int write_all_and_close(int fd, std::span<const uint8_t> bytes, bool sync) {
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size() && error == 0) {
    // A chunk is at most 1 MiB, so its length fits the unsigned count: 2.5 MiB takes at least
    // three writes. A short write moves `done` on by what was taken.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 20);
    const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    // An interrupted write (EINTR) sets no error, so the loop tries the same bytes again. A write
    // that takes nothing becomes EIO, or the loop might never end.
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR)
      error = n == 0 ? EIO : errno;
  }
#ifndef _WIN32
  // The data is flushed before the caller renames the file, so a crash should not leave the
  // target's name on missing contents. EINVAL means this kind of file cannot be synced.
  if (error == 0 && sync && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
#else
  (void)sync;
#endif
  // The descriptor is closed on failure too. A close may report a late write error, which counts
  // only if nothing failed earlier.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// A name beside the target that no other run of the tool picks.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> count{0};
#ifdef _WIN32
  const long pid = static_cast<long>(_getpid());
#else
  const long pid = static_cast<long>(::getpid());
#endif
  // The process number separates runs and the counter separates calls within one: process 812
  // writing fw.bin for its second file gets ".fw.bin.812-1.part". Staying in the target's folder
  // keeps the rename on one file system.
  return target.parent_path() /
         fmt::format(".{}.{}-{}.part", target.filename().string(), pid, count++);
}

// The file that `path` names: through a symbolic link, the file it points to is replaced, and
// the link stays.
fs::path file_named(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path) : resolved;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, uint64_t max_bytes,
                               std::string_view beyond) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw UsageError(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
    bytes.insert(bytes.end(), block, block + n);
    // The limit is tested after each block, so at most 64 KiB beyond it is held: with a limit of
    // 100000, the second full block makes 131072 and is refused.
    if (bytes.size() > max_bytes)
      throw UsageError(fmt::format("{}: more than {} bytes{}", path, max_bytes, beyond));
  }
  // fread returns 0 both at the end and on an error; only ferror tells a whole file from a broken
  // read.
  if (std::ferror(file.get()))
    throw UsageError(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  return bytes;
}

std::vector<uint8_t> read_bytes_to_write(const std::string& path, uint64_t max_bytes,
                                         std::string_view beyond) {
  std::vector<uint8_t> bytes = read_file(path, max_bytes, beyond);
  if (bytes.empty()) throw UsageError(fmt::format("{} is empty: there are no bytes to send", path));
  return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::error_code ec;
  const fs::path target = file_named(path);
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe cannot be renamed over: write it in place.
    const int fd = ::open(target.string().c_str(), O_WRONLY | kBinary);
    if (fd < 0) cannot_write(path, errno);
    if (const int error = write_all_and_close(fd, bytes, false)) cannot_write(path, error);
    return;
  }
  const fs::path temporary = temporary_beside(target);
  // O_EXCL makes the open fail if the name is already taken, so no existing file is overwritten.
  const int fd = ::open(temporary.string().c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0666);
  if (fd < 0) cannot_write(path, errno);
#ifndef _WIN32
  struct stat old {};
  // The rename puts a new file in the old one's place, so the old permission bits are copied
  // first; the mask drops the file type bits.
  if (fs::exists(status) && ::stat(target.string().c_str(), &old) == 0)
    ::fchmod(fd, old.st_mode & 07777);
#endif
  int error = write_all_and_close(fd, bytes, true);
  if (error == 0) {
    fs::rename(temporary, target, ec);
    if (ec) error = ec.value();
  }
  if (error != 0) {
    // `error` already holds the reason, so reusing `ec` here cannot lose it.
    fs::remove(temporary, ec);
    cannot_write(path, error);
  }
}

void check_writable(const std::string& path) {
  std::error_code ec;
  const fs::path target = file_named(path);
  const fs::file_status status = fs::status(target, ec);
  auto refuse = [&](const std::string& why) {
    throw UsageError(fmt::format("cannot write {}: {}", path, why));
  };
  if (fs::is_directory(status)) refuse("it is a folder");
  if (fs::exists(status) && ::access(path.c_str(), W_OK) != 0) refuse(std::strerror(errno));
  // This return comes before the folder checks because a device needs no temporary file, so its
  // folder may be read-only.
  if (fs::exists(status) && !fs::is_regular_file(status)) return;  // written in place
  // The new file is made beside the target: its folder must take new files.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) refuse(fmt::format("there is no folder {}", folder.string()));
  // This applies even when the target itself is writable, since write_file creates and renames a
  // file in this folder.
  if (::access(folder.string().c_str(), W_OK) != 0) refuse(std::strerror(errno));
}

}  // namespace zorbelt::cli
