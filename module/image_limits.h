// The sizes Narvolen and pixbuf accept, in one place for every boundary
// where a size comes in from outside: the arguments of a Lua call, a
// buffer's dimensions, an image file's header and the file's own length.
//
// An image is width x height 32-bit words, and its bytes are counted in
// signed 32 bits: at most 2^31 - 1, which keeps every word index and byte
// offset within int32_t and size_t on 32-bit machines too. The polar frame
// also squares its diagonal in a 32-bit signed integer, so the maps accept
// only sizes whose width^2 + height^2 stays within the same limit.
#pragma once

#include <cstdint>

namespace narvolen {

// The largest image, buffer or image file, in bytes.
constexpr uint64_t kMaxImageBytes = 2147483647u;

// The bytes of a width x height image; exact for any 32-bit sizes (below
// 2^64), where a product in 32 bits, signed or not, could wrap.
constexpr uint64_t ImageBytes(uint32_t width, uint32_t height) noexcept {
  return uint64_t{width} * height * 4;
}

constexpr bool ImageBytesFit(uint32_t width, uint32_t height) noexcept {
  return ImageBytes(width, height) <= kMaxImageBytes;
}

// width^2 + height^2, exact in 64 bits for any 32-bit sizes.
constexpr int64_t SquaredDiagonal(int32_t width, int32_t height) noexcept {
  return int64_t{width} * width + int64_t{height} * height;
}

// Whether the maps take a width x height image: its bytes and its squared
// diagonal both within kMaxImageBytes. Sizes of 0 or less have no pixels and
// are left to the caller.
constexpr bool PolarSizesFit(int32_t width, int32_t height) noexcept {
  return width > 0 && height > 0 && ImageBytesFit(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) &&
         SquaredDiagonal(width, height) <= static_cast<int64_t>(kMaxImageBytes);
}

}  // namespace narvolen
