// Segments of a namespace in POSIX shared memory: names, owner and mode checks, the open lock,
// and the two lifetimes.
#include "zorbelt/sim/namespace_segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorbelt::sim {
namespace {

std::string sanitise(std::string text) {
  for (char& c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return text;
}

// Where the shared memory lies: /dev/shm, or ZORBELT_SHM_DIR (tests give a directory of their
// own that stands for it).
std::string shm_root() {
  const char* value = std::getenv("ZORBELT_SHM_DIR");
  return value != nullptr && value[0] != '\0' ? value : "/dev/shm";
}

// A run of tests marks every namespace it makes with ZORBELT_HOST_NAMESPACE_PREFIX, so that its
// clean-up finds its own namespaces and no one else's.
std::string run_mark() {
  const char* value = std::getenv("ZORBELT_HOST_NAMESPACE_PREFIX");
  return value != nullptr ? value : "";
}

std::string file_prefix() {
  return sanitise(run_mark() + host_namespace()) + ".";
}

// The user's directories are "zorbelt-<uid>", then "zorbelt-<uid>.1", ".2" and so on: anyone can
// create a name in the shared root before us, but nobody else can make a directory owned by us,
// so the walk always comes to one that is ours.
std::string candidate(unsigned number) {
  std::string name = "zorbelt-" + std::to_string(geteuid());
  if (number > 0) name += "." + std::to_string(number);
  return name;
}

// A directory owned by us that only we may enter (a wider mode, ours to set, is narrowed).
bool ours(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    return false;
  return (info.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

// The number of the lowest "zorbelt-<uid>.N" directory of ours, 0 if there is none.
unsigned lowest_of_ours(const std::string& root) {
  const std::string head = candidate(0) + ".";
  unsigned lowest = 0;
  if (DIR* dir = opendir(root.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, head.c_str(), head.size()) != 0) continue;
      char* end = nullptr;
      const unsigned long number = std::strtoul(entry->d_name + head.size(), &end, 10);
      if (*end != '\0' || number == 0 || number > 1000000) continue;
      if ((lowest == 0 || number < lowest) && ours(root + "/" + entry->d_name))
        lowest = static_cast<unsigned>(number);
    }
    closedir(dir);
  }
  return lowest;
}

// This user's directory in the shared root, made if there is none; "" with the reason in
// `error` if none can be had.
std::string user_directory(std::string* error) {
  const std::string root = shm_root();
  const std::string first = root + "/" + candidate(0);
  if (ours(first)) return first;
  // The first name is taken by someone else: the lowest one of ours that is there, so that
  // every process of the user meets in the same one.
  if (const unsigned number = lowest_of_ours(root); number != 0)
    return root + "/" + candidate(number);
  for (unsigned number = 0;; ++number) {
    const std::string path = root + "/" + candidate(number);
    if (mkdir(path.c_str(), 0700) == 0) {
      chmod(path.c_str(), 0700);  // whatever the umask took away
      return path;
    }
    if (errno != EEXIST) {
      *error = path + ": cannot make it: " + std::strerror(errno);
      return "";
    }
    if (ours(path)) return path;  // made by another process of ours just now
  }
}

// Only a file of ours that no one else may read or write is used.
bool owned_privately(int fd, const std::string& path, std::string* error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    *error = path + ": fstat failed: " + std::strerror(errno);
    return false;
  }
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ": refused: owned by uid %u with mode %03o; it must be owned by uid %u with "
                  "mode 0600 (remove it if it is stale)",
                  static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 0777),
                  static_cast<unsigned>(geteuid()));
    *error = path + text;
    return false;
  }
  return true;
}

// Opens or creates `path` read-write, mode 0600 whatever the umask; never through a link.
int open_private(const std::string& path, std::string* error) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);
    return fd;
  }
  if (errno == EEXIST) fd = open(path.c_str(), kFlags);
  if (fd < 0) {
    *error = path + ": cannot open it: " + std::strerror(errno);
    return -1;
  }
  if (!owned_privately(fd, path, error)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

std::string host_namespace() {
  const char* value = std::getenv("ZORBELT_HOST_NAMESPACE");
  return value != nullptr && value[0] != '\0' ? value : "default";
}

std::string segment_path(const char* kind) {
  std::string error;
  const std::string directory = user_directory(&error);
  if (directory.empty()) return "";
  return directory + "/" + file_prefix() + sanitise(kind);
}

SegmentMapping segment_open(const char* kind, std::size_t size, SegmentLife life,
                            void (*prepare)(void*, bool, void*), void* context,
                            std::string* error) {
  SegmentMapping mapping;
  const std::string directory = user_directory(error);
  if (directory.empty()) {
    errno = EACCES;
    return mapping;
  }
  const std::string name = directory + "/" + file_prefix() + sanitise(kind);
  // The open lock serialises creation, the "am I alone" test and `prepare` between processes.
  const int lock = open_private(name + ".lock", error);
  if (lock < 0) return mapping;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  const int fd = open_private(name, error);
  bool fresh = false;
  bool ok = fd >= 0;
  if (ok) {
    struct stat info {};
    fstat(fd, &info);
    if (life == SegmentLife::WhileMapped) {
      // Every mapper holds a shared lock on the segment; an exclusive one is granted only when
      // no live process has it mapped.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fresh = true;
        ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
      }
      if (ok) ok = flock(fd, LOCK_SH) == 0;
    } else if (info.st_size == 0) {
      fresh = true;
      ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    } else if (static_cast<std::size_t>(info.st_size) != size) {
      *error = name + ": has " + std::to_string(info.st_size) + " bytes, expected " +
               std::to_string(size) + " (made by another build? remove it)";
      ok = false;
    }
    if (!ok && error->empty()) *error = name + ": cannot size it: " + std::strerror(errno);
  }
  void* memory = MAP_FAILED;
  if (ok) {
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) *error = name + ": mmap failed: " + std::strerror(errno);
  }
  if (memory != MAP_FAILED) {
    if (prepare != nullptr) prepare(memory, fresh, context);
    mapping.memory = memory;
    mapping.size = size;
    mapping.fd = fd;
  } else if (fd >= 0) {
    close(fd);
  }
  close(lock);  // releases the open lock
  return mapping;
}

void segment_remove_namespace() {
  std::string error;
  const std::string directory = user_directory(&error);
  if (directory.empty()) return;
  const std::string wanted = file_prefix();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, wanted.c_str(), wanted.size()) == 0)
      unlink((directory + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

}  // namespace zorbelt::sim
