// Room for the data of one long read in a file of its own rather than in the tool's memory: an
// unnamed file in a folder, mapped, that goes when the object does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zorbelt::cli {

class ScratchFile {
 public:
  // `size` bytes (at least 1), zero at first, in a new file in `folder` that no name reaches
  // (or, on Windows, that goes on close). Its disk space is taken now, so a full disk fails here
  // and not in the middle of the read. Throws Failure with the system's reason.
  ScratchFile(const std::filesystem::path& folder, uint64_t size);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::span<uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release() noexcept;

  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  void* file_ = nullptr;
  void* mapping_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace zorbelt::cli
