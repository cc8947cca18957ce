// One hash of an image's words for the tests that compare whole outputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen::testing {

// 64-bit FNV-1a, one 32-bit word at a time.
inline uint64_t HashWords(const uint32_t* words, size_t count) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t n = 0; n < count; ++n) hash = (hash ^ words[n]) * 1099511628211ull;
  return hash;
}

}  // namespace narvolen::testing
