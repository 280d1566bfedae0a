// The fuzz input, read front to back as the choices of one run. Past its end every choice is 0,
// so a short input is still a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorbelt::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }

  template <typename T>
  T take() {
    T value{};
    const std::size_t n = size_ - at_ < sizeof(T) ? size_ - at_ : sizeof(T);
    if (n != 0) std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  std::uint8_t byte() { return take<std::uint8_t>(); }
  // One of `count` choices.
  unsigned pick(unsigned count) { return count == 0 ? 0 : byte() % count; }
  std::uint8_t pick8(unsigned count) { return static_cast<std::uint8_t>(pick(count)); }
  // Up to `n` bytes into `out`, zeros past the end of the input; returns how many came from it.
  std::size_t bytes(void* out, std::size_t n) {
    const std::size_t have = size_ - at_ < n ? size_ - at_ : n;
    if (have != 0) std::memcpy(out, data_ + at_, have);
    if (have < n) std::memset(static_cast<std::uint8_t*>(out) + have, 0, n - have);
    at_ += have;
    return have;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace zorbelt::fuzz
