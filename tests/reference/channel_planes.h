// The source image split into four planes of widened bytes, one per byte
// position, so the sampler reads neighbours by plain indexing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen {

constexpr int kChannelCount = 4;

// Zero elements that follow the last pixel of every plane, so that a sampler
// may read the word after any pixel as one 64-bit load (it weighs it 0 there).
constexpr size_t kPlanePadding = 16;

// plane[k][n] is byte k of source pixel n, zero-extended. block[k] is the
// heap block that holds plane k, which starts a little way into it.
struct ChannelPlanes {
  int32_t* plane[kChannelCount] = {nullptr, nullptr, nullptr, nullptr};
  void* block[kChannelCount] = {nullptr, nullptr, nullptr, nullptr};
};

// Takes four planes of pixelCount elements each (plus kPlanePadding zero
// elements), one block per plane, through the working-memory allocator
// (working_memory.h); large blocks get huge-page advice. Plane k starts k * 1088 bytes
// into its block: with equal offsets, the four words of one pixel, and its
// row neighbours in images 1024 or 4096 pixels wide, would all compete for
// the same cache sets. On failure it releases whatever it took, leaves every plane null and returns false.
bool AllocateChannelPlanes(ChannelPlanes& planes, size_t pixelCount) noexcept;

// Releases the planes in the order they were taken; null planes are skipped.
void ReleaseChannelPlanes(ChannelPlanes& planes) noexcept;

// Copies byte k of each of the width x height source pixels into plane k,
// one pixel at a time. Touches nothing when width or height is 0 or less.
void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept;

}  // namespace narvolen
