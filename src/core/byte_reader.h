#pragma once
// The one bounds-checked reader for the binary formats: every read states what it needs and
// fails (nothing) instead of stepping past the end. It only looks at bytes it is given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarravel::core {

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
  bool has(std::uint64_t count) const { return count <= left(); }

  std::optional<std::string_view> take(std::uint64_t count) {
    if (!has(count)) return std::nullopt;
    auto out = bytes_.substr(pos_, static_cast<std::size_t>(count));
    pos_ += static_cast<std::size_t>(count);
    return out;
  }
  bool skip(std::uint64_t count) { return take(count).has_value(); }
  // Moves to an absolute offset; reads past the end then fail.
  void seek(std::size_t pos) { pos_ = pos; }

  std::optional<std::uint8_t> u8() {
    auto b = take(1);
    if (!b) return std::nullopt;
    return static_cast<std::uint8_t>((*b)[0]);
  }
  std::optional<std::uint16_t> u16_le() { return le<std::uint16_t>(2); }
  std::optional<std::uint32_t> u32_le() { return le<std::uint32_t>(4); }
  std::optional<std::uint64_t> u64_le() { return le<std::uint64_t>(8); }
  std::optional<std::uint16_t> u16_be() { return be<std::uint16_t>(2); }
  std::optional<std::uint32_t> u32_be() { return be<std::uint32_t>(4); }
  std::optional<std::uint64_t> u64_be() { return be<std::uint64_t>(8); }

  // An unsigned little-endian base-128 number (7 bits a byte, high bit = more follow) of at
  // most ten bytes; nothing when it runs past the end or past 64 bits' worth of bytes.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      auto byte = u8();
      if (!byte) return std::nullopt;
      value |= static_cast<std::uint64_t>(*byte & 0x7F) << shift;
      if ((*byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  // Little- and big-endian integers of `width` bytes at an absolute offset.
  static std::optional<std::uint64_t> le_at(std::string_view bytes, std::size_t offset,
                                            std::size_t width) {
    if (offset > bytes.size() || width > bytes.size() - offset) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;)
      v = (v << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return v;
  }
  static std::optional<std::uint64_t> be_at(std::string_view bytes, std::size_t offset,
                                            std::size_t width) {
    if (offset > bytes.size() || width > bytes.size() - offset) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
      v = (v << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return v;
  }

 private:
  template <class T>
  std::optional<T> le(std::size_t width) {
    auto v = le_at(bytes_, pos_, width);
    if (!v) return std::nullopt;
    pos_ += width;
    return static_cast<T>(*v);
  }
  template <class T>
  std::optional<T> be(std::size_t width) {
    auto v = be_at(bytes_, pos_, width);
    if (!v) return std::nullopt;
    pos_ += width;
    return static_cast<T>(*v);
  }

  std::string_view bytes_;
  std::size_t pos_;
};

}  // namespace tarravel::core
