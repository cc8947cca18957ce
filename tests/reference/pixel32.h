// Pixel32: one 32-bit word of four independent bytes; byte k is bits 8k..8k+7
// and lies at byte offset 4n + k of pixel n in a buffer (little-endian).
#pragma once

#include <cstdint>
#include <cstring>

namespace narvolen {

using Pixel32 = uint32_t;

// Host buffers come from Lua and need not be aligned, so words go through
// memcpy (one plain store on little-endian machines) or single bytes.
inline void StorePixel(uint8_t* buffer, int32_t n, Pixel32 word) noexcept {
  uint8_t* at = buffer + 4 * static_cast<size_t>(n);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(at, &word, sizeof word);
#else
  at[0] = static_cast<uint8_t>(word);
  at[1] = static_cast<uint8_t>(word >> 8);
  at[2] = static_cast<uint8_t>(word >> 16);
  at[3] = static_cast<uint8_t>(word >> 24);
#endif
}

inline Pixel32 LoadPixel(const uint8_t* buffer, int32_t n) noexcept {
  const uint8_t* at = buffer + 4 * static_cast<size_t>(n);
  return static_cast<Pixel32>(at[0]) | static_cast<Pixel32>(at[1]) << 8 |
         static_cast<Pixel32>(at[2]) << 16 | static_cast<Pixel32>(at[3]) << 24;
}

}  // namespace narvolen
