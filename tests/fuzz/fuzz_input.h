// Reads a fuzz input front to back; past its end every byte reads as 0, so
// any input, however short, decodes to some case.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t Byte() { return at < size ? data[at++] : 0; }

  // The next `bytes` bytes as a little-endian number.
  uint64_t Bits(int bytes) {
    uint64_t bits = 0;
    for (int k = 0; k < bytes; ++k) bits |= static_cast<uint64_t>(Byte()) << (8 * k);
    return bits;
  }
};
