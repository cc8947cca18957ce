/*
 * Gives four int32_t planes their heap blocks and spreads interleaved 4-byte pixels over them.
 * Allocation has to come first, since the split writes through the plane pointers without checking
 * them. Release nulls each pointer after freeing it, so it also cleans up a half-filled set and
 * can be repeated.
 */
#include "reference/channel_planes.h"

#include <cstdint>
#include <cstdlib>

namespace narvolen {

namespace {

bool AllocatePlane(ChannelPlanes& planes, int k, size_t pixelCount) noexcept {
  if (pixelCount > SIZE_MAX / sizeof(int32_t)) return false;
  // A count of 0 still asks for one element: malloc(0) may return null, which the return below
  // would report as failure.
  planes.plane[k] = static_cast<int32_t*>(std::malloc((pixelCount > 0 ? pixelCount : 1) * sizeof(int32_t)));
  return planes.plane[k] != nullptr;
}

// Byte k of source pixels first to end - 1 into plane k, one pixel at a time.
void SplitPixels(const uint8_t* source, ChannelPlanes& planes, int32_t first, int32_t end) noexcept {
  for (int32_t n = first; n < end; ++n) {
    const uint8_t* pixel = source + 4 * static_cast<size_t>(n);
    planes.plane[3][n] = pixel[3];
    planes.plane[2][n] = pixel[2];
    planes.plane[1][n] = pixel[1];
    planes.plane[0][n] = pixel[0];
  }
}

}  // namespace

bool AllocateChannelPlanes(ChannelPlanes& planes, size_t pixelCount) noexcept {
  for (int k = 0; k < kChannelCount; ++k) {
    if (!AllocatePlane(planes, k, pixelCount)) {
      ReleaseChannelPlanes(planes);
      return false;
    }
  }
  return true;
}

void ReleaseChannelPlanes(ChannelPlanes& planes) noexcept {
  for (int k = 0; k < kChannelCount; ++k) {
    std::free(planes.plane[k]);
    planes.plane[k] = nullptr;
  }
}

void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept {
  if (width <= 0 || height <= 0) return;
  SplitPixels(source, planes, 0, width * height);
}

}  // namespace narvolen
