// Segments of a namespace in POSIX shared memory: names, owner and mode checks, the open lock,
// and the two lifetimes.
#include "zorbelt/sim/namespace_segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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

std::string user_name() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid" + std::to_string(geteuid());
}

// A run of tests marks every namespace it makes with ZORBELT_HOST_NAMESPACE_PREFIX, so that its
// clean-up finds its own namespaces and no one else's.
std::string run_mark() {
  const char* value = std::getenv("ZORBELT_HOST_NAMESPACE_PREFIX");
  return value != nullptr ? value : "";
}

std::string prefix() {
  return "zorbelt." + sanitise(user_name()) + "." + sanitise(run_mark() + host_namespace()) + ".";
}

// Only a file of ours that no one else may read or write is used.
bool owned_privately(int fd, const std::string& name, std::string* error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    *error = name + ": fstat failed: " + std::strerror(errno);
    return false;
  }
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ": refused: owned by uid %u with mode %03o; it must be owned by uid %u with "
                  "mode 0600 (remove it if it is stale)",
                  static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 0777),
                  static_cast<unsigned>(geteuid()));
    *error = "/dev/shm/" + name.substr(1) + text;
    return false;
  }
  return true;
}

// Opens or creates `name` read-write, mode 0600 whatever the umask.
int open_private(const std::string& name, std::string* error) {
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);
    return fd;
  }
  if (errno == EEXIST) fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    *error = name + ": shm_open failed: " + std::strerror(errno);
    return -1;
  }
  if (!owned_privately(fd, name, error)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string host_namespace() {
  const char* value = std::getenv("ZORBELT_HOST_NAMESPACE");
  return value != nullptr && value[0] != '\0' ? value : "default";
}

std::string segment_name(const char* kind) {
  return "/" + prefix() + sanitise(kind);
}

SegmentMapping segment_open(const char* kind, std::size_t size, SegmentLife life,
                            void (*prepare)(void*, bool, void*), void* context,
                            std::string* error) {
  SegmentMapping mapping;
  const std::string name = segment_name(kind);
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
  const std::string wanted = prefix();
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, wanted.c_str(), wanted.size()) == 0)
      shm_unlink(("/" + std::string(entry->d_name)).c_str());
  }
  closedir(dir);
}

}  // namespace zorbelt::sim
