// The source image split into four planes of widened bytes, one per byte
// position, so the sampler reads neighbours by plain indexing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen {

constexpr int kChannelCount = 4;

// plane[k][n] is byte k of source pixel n, zero-extended; each plane is a
// block of its own from the heap.
struct ChannelPlanes {
  int32_t* plane[kChannelCount] = {nullptr, nullptr, nullptr, nullptr};
};

// Takes four planes of pixelCount elements each (at least one). On failure
// it releases whatever it took, leaves every plane null and returns false.
bool AllocateChannelPlanes(ChannelPlanes& planes, size_t pixelCount) noexcept;

// Releases the planes in the order they were taken; null planes are skipped.
void ReleaseChannelPlanes(ChannelPlanes& planes) noexcept;

// Copies byte k of each of the width x height source pixels into plane k,
// one pixel at a time. Touches nothing when width or height is 0 or less.
void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept;

}  // namespace narvolen
