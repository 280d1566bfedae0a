// A mapped file with no name for the data of a long read.
#include "scratch_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zorbelt::cli {

namespace {

[[noreturn]] void cannot_make(const std::filesystem::path& folder, const std::string& why) {
  throw Failure(fmt::format("cannot make room for the data in {}: {}", folder.string(), why));
}

}  // namespace

#ifdef _WIN32

ScratchFile::ScratchFile(const std::filesystem::path& folder, uint64_t size) {
  auto fail = [&](const char* step) {
    const DWORD error = GetLastError();
    release();
    cannot_make(folder, fmt::format("{} failed, error {}", step, error));
  };
  if (size == 0 || static_cast<uint64_t>(static_cast<SIZE_T>(size)) != size)
    cannot_make(folder, "too large");
  // A view longer than this process's whole address space (a 32-bit tool) is no memory, as a
  // mapping that finds no room is; the system calls it a bad parameter instead. Checked before a
  // file of that size is made.
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory) && size > memory.ullTotalVirtual) throw std::bad_alloc();
  char name[MAX_PATH];
  if (GetTempFileNameA(folder.string().c_str(), "zb", 0, name) == 0) fail("GetTempFileName");
  // Deleted on close; written to disk only when the cache needs the room.
  file_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    file_ = nullptr;
    DeleteFileA(name);
    fail("CreateFile");
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_))
    fail("SetEndOfFile");
  mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                static_cast<DWORD>(size), nullptr);
  if (mapping_ == nullptr) fail("CreateFileMapping");
  data_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
  if (data_ == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
    release();
    throw std::bad_alloc();
  }
  if (data_ == nullptr) fail("MapViewOfFile");
  size_ = static_cast<std::size_t>(size);
}

void ScratchFile::release() noexcept {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (file_ != nullptr) CloseHandle(file_);
  data_ = nullptr;
  mapping_ = file_ = nullptr;
}

#else

ScratchFile::ScratchFile(const std::filesystem::path& folder, uint64_t size) {
  auto fail = [&](const char* step) {
    const int error = errno;
    release();
    cannot_make(folder, fmt::format("{}: {}", step, std::strerror(error)));
  };
  if (size == 0 || size > std::numeric_limits<off_t>::max()) cannot_make(folder, "too large");
  std::string name = (folder / ".spi-read-XXXXXX").string();
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) fail("mkstemp");
  ::unlink(name.c_str());  // the file lives while it is open
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("ftruncate");
  // The mapping first: a read too long for the address space takes no disk space on the way.
  void* mapped =
      ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED && errno == ENOMEM) {
    release();
    throw std::bad_alloc();
  }
  if (mapped == MAP_FAILED) fail("mmap");
  data_ = static_cast<uint8_t*>(mapped);
  size_ = static_cast<std::size_t>(size);
  // A write into the mapping past a full disk would kill the tool: the space is taken now.
  if (const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size)); error != 0) {
    errno = error;
    fail("posix_fallocate");
  }
}

void ScratchFile::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  fd_ = -1;
}

#endif

ScratchFile::~ScratchFile() {
  release();
}

}  // namespace zorbelt::cli
