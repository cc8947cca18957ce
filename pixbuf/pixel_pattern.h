// Test images that C++ and Lua code can both reproduce, and a hash of their
// bytes. No Lua here: the unit tests link this file directly and pixbuf
// binds it as pixbuf.random and pixbuf.hash, so a Lua script and a C++ test
// given the same seed warp the same words and compare the same hashes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen {

// Fills `size` bytes from a splitmix64 stream started at `seed`: each step
// gives eight bytes, low byte first, and a tail shorter than eight takes the
// low bytes of one more step. The same seed gives the same bytes on every
// machine, whatever its byte order or word size.
void FillPixelPattern(uint8_t* bytes, size_t size, int64_t seed) noexcept;

// 64-bit FNV-1a of `size` bytes, taken in memory order.
uint64_t HashPixelBytes(const uint8_t* bytes, size_t size) noexcept;

// Writes the hash as 16 lower-case hexadecimal digits and a terminating
// zero, the form the recorded tables use (Lua 5.1 numbers cannot hold 64
// bits).
constexpr size_t kPixelHashTextSize = 17;
void PixelHashText(uint64_t hash, char (&text)[kPixelHashTextSize]) noexcept;

}  // namespace narvolen
