// The source image split into four planes of widened bytes, one per byte
// position, so the sampler reads neighbours by plain indexing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen {

constexpr int kChannelCount = 4;

// plane[k][n] is byte k of source pixel n, zero-extended.
struct ChannelPlanes {
  int32_t* plane[kChannelCount] = {nullptr, nullptr, nullptr, nullptr};
};

// Every plane comes from AllocatePlaneMemory (posix_memalign; null when it
// fails; alignment a power of two, at least sizeof(void*)) and goes back
// through ReleasePlaneMemory (free, which also takes null). Both are weak
// definitions: a test program that links the static libraries may define its
// own, to make a chosen allocation fail or to count the blocks alive. The
// module keeps them local, so no host can replace them.
void* AllocatePlaneMemory(size_t alignment, size_t bytes) noexcept;
void ReleasePlaneMemory(void* block) noexcept;

// Takes four planes of pixelCount elements each from the heap. On failure it
// releases whatever it took, leaves every plane null and returns false.
bool AllocateChannelPlanes(ChannelPlanes& planes, size_t pixelCount) noexcept;

// Releases the planes in the order they were taken; null planes are skipped.
void ReleaseChannelPlanes(ChannelPlanes& planes) noexcept;

// Copies byte k of each of the width x height source pixels into plane k.
// Touches nothing when width or height is 0 or less.
void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept;

}  // namespace narvolen
