/*
 * Integer arithmetic alone turns a seed into test bytes, and bytes into a hash and its text, with
 * no state kept between calls.
 */
#include "pixbuf/pixel_pattern.h"

namespace narvolen {

void FillPixelPattern(uint8_t* bytes, size_t size, int64_t seed) noexcept {
  uint64_t state = static_cast<uint64_t>(seed);
  for (size_t offset = 0; offset < size; offset += 8) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // With size 10, the second step has offset 8 and writes only k = 0 and 1.
    for (size_t k = 0; k < 8 && offset + k < size; ++k) {
      bytes[offset + k] = static_cast<uint8_t>(z >> (8 * k));
    }
  }
}

uint64_t HashPixelBytes(const uint8_t* bytes, size_t size) noexcept {
  uint64_t hash = 14695981039346656037u;
  // XOR before multiply is what makes this FNV-1a; size 0 returns the starting value.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  return hash;
}

void PixelHashText(uint64_t hash, char (&text)[kPixelHashTextSize]) noexcept {
  static const char kDigits[] = "0123456789abcdef";
  // Filled from the right, as the lowest four bits come off first: 0x1f gives fourteen zeros, then
  // 1f.
  for (int i = 15; i >= 0; --i, hash >>= 4) text[i] = kDigits[hash & 15];
  text[16] = '\0';
}

}  // namespace narvolen
