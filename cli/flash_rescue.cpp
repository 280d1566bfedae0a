// Saving the flash a failed write had begun to erase, and telling how to put it back.
#include "flash_rescue.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <string_view>

#include "files.h"

namespace zorbelt::cli {
namespace {

namespace fs = std::filesystem;

// A word fit for a file name: the serial comes from the adapter.
std::string name_part(const std::string& text) {
  std::string out = text;
  // Each byte that is not a letter, digit, '-' or '_' becomes '_', so "A/1" gives "A_1" and no
  // path separator reaches the file name. The cast matters because isalnum is undefined for
  // negative char values.
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return out;
}

// The path as the user's shell takes it back, quoted when it holds anything but plain characters.
std::string shell_word(const std::string& text) {
  // Empty text does not count as plain: left unquoted, it would vanish from the command line
  // instead of standing as an argument.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_-./:+,=@\\").find(c) != std::string_view::npos;
  });
  if (plain) return text;
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote in the text closes the string, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

std::string ranges_text(const std::vector<FlashRange>& ranges) {
  std::string text;
  for (const FlashRange& r : ranges)
    text += fmt::format("{}0x{:06X}..0x{:06X}", text.empty() ? "" : ", ", r.first, r.last);
  return text;
}

}  // namespace

std::vector<FlashRange> erased_around(std::span<const EraseStep> erased, uint32_t at,
                                      uint64_t end) {
  std::vector<FlashRange> ranges;
  // Works in 64 bits because an exclusive end may be 2^32, which a uint32_t cannot hold; the
  // stored last address is inclusive and fits. Only the latest range is tried for joining, which
  // relies on the erases coming in address order.
  auto add = [&](uint64_t lo, uint64_t hi) {  // [lo, hi)
    if (hi <= lo) return;
    if (!ranges.empty() && uint64_t{ranges.back().last} + 1 == lo)
      ranges.back().last = static_cast<uint32_t>(hi - 1);
    else
      ranges.push_back({static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - 1)});
  };
  for (const EraseStep& e : erased) {
    const uint64_t lo = e.address, hi = uint64_t{e.address} + e.size;
    // What lies before the range, then what lies after it. An erase of 0x1000 bytes at 0x1000 with
    // [0x1100, 0x1200) asked gives 0x1000..0x10FF and 0x1200..0x1FFF; a side with nothing outside
    // comes out empty or inverted and add() drops it.
    add(lo, std::min(hi, uint64_t{at}));
    add(std::max(lo, end), hi);
  }
  return ranges;
}

FlashRescue save_flash_rescue(const fs::path& directory, const std::string& serial, uint32_t base,
                              std::span<const uint8_t> before, std::span<const EraseStep> erased,
                              uint32_t at, uint64_t end) {
  // Inclusive, and so needs at least one byte in `before`: 0x1000 bytes from 0x1000 end at 0x1FFF.
  const auto last = static_cast<uint32_t>(base + before.size() - 1);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stem = fmt::format("flash-rescue-{}-0x{:06X}-0x{:06X}-{:%Y%m%d-%H%M%S}",
                                       name_part(serial), base, last, now);
  FlashRescue rescue;
  rescue.lost = erased_around(erased, at, end);
  const std::vector<FlashRange>& lost = rescue.lost;
  std::string problem;
  for (const fs::path& folder : {directory, fs::path(".")}) {
    if (folder.empty()) continue;
    try {
      // Never over an earlier rescue: after a second failed try it may be the only copy left.
      fs::path file = fs::absolute(folder / (stem + ".bin"));
      // The name is stamped only to the second, so a second rescue in the same second takes "-2",
      // the next "-3". An error thrown here or by the write moves on to the next folder.
      for (int n = 2; fs::exists(file); ++n)
        file = fs::absolute(folder / fmt::format("{}-{}.bin", stem, n));
      write_file(file.string(), before);
      // Set only after write_file has returned, so an empty path afterwards means that no folder
      // took the file.
      rescue.file = file;
      break;
    } catch (const std::exception& e) {
      // The first folder's error is kept, as that is where the file was meant to go.
      if (problem.empty()) problem = e.what();
    }
  }
  const std::string may_be_lost =
      lost.empty()
          ? std::string("no byte outside the range was erased")
          : fmt::format("the bytes outside the range at {} may be lost", ranges_text(lost));
  if (rescue.file.empty()) {
    rescue.text =
        fmt::format("{}, and what the flash held could not be saved ({})", may_be_lost, problem);
    return rescue;
  }
  const std::string selection = serial.empty() ? "" : fmt::format("-s {} ", shell_word(serial));
  rescue.text = fmt::format(
      "{}; what 0x{:06X}..0x{:06X} held before this write is saved in {}; to write it back: "
      "zorbelt {}flash write 0x{:06X} --file {}",
      may_be_lost, base, last, rescue.file.string(), selection, base,
      shell_word(rescue.file.string()));
  return rescue;
}

}  // namespace zorbelt::cli
