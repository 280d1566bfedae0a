// Files for commands, read and written whole in binary mode.
#include "files.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "errors.h"

namespace zorbelt::cli {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw UsageError(fmt::format("cannot read {}: {}", path, system_reason()));
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file.get())) > 0)
    bytes.insert(bytes.end(), block, block + n);
  if (std::ferror(file.get()))
    throw UsageError(fmt::format("cannot read {}: {}", path, system_reason()));
  return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    throw UsageError(fmt::format("cannot write {}: {}", path, system_reason()));
}

void check_writable(const std::string& path) {
  // Opened for appending, so an existing file keeps its content until the data are there.
  File file(std::fopen(path.c_str(), "ab"));
  if (!file) throw UsageError(fmt::format("cannot write {}: {}", path, system_reason()));
}

}  // namespace zorbelt::cli
