/*
 * Takes four aligned planes as one all-or-nothing step, fills them from packed 4-byte pixels and
 * gives them back.
 */
#include "resample/channel_planes.h"

#include <cstdlib>

namespace narvolen {

__attribute__((weak)) void* AllocatePlaneMemory(size_t alignment, size_t bytes) noexcept {
  void* block = nullptr;
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

__attribute__((weak)) void ReleasePlaneMemory(void* block) noexcept { std::free(block); }

bool AllocateChannelPlanes(ChannelPlanes& planes, size_t pixelCount) noexcept {
  for (int k = 0; k < kChannelCount; ++k) {
    planes.plane[k] = static_cast<int32_t*>(AllocatePlaneMemory(64, pixelCount * sizeof(int32_t)));
    if (planes.plane[k] == nullptr) {
      // This releases all four planes, also those the loop has not reached, so they must be null
      // on entry: when plane 1 fails, planes 2 and 3 are released as they came in.
      ReleaseChannelPlanes(planes);
      return false;
    }
  }
  return true;
}

void ReleaseChannelPlanes(ChannelPlanes& planes) noexcept {
  for (int k = 0; k < kChannelCount; ++k) {
    ReleasePlaneMemory(planes.plane[k]);
    planes.plane[k] = nullptr;
  }
}

void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept {
  if (width <= 0 || height <= 0) return;
  const int32_t count = width * height;
  for (int32_t n = 0; n < count; ++n) {
    // The cast widens n before the multiply, since 4 * n leaves the int32 range from n = 536870912
    // on.
    const uint8_t* pixel = source + 4 * static_cast<size_t>(n);
    planes.plane[3][n] = pixel[3];
    planes.plane[2][n] = pixel[2];
    planes.plane[1][n] = pixel[1];
    planes.plane[0][n] = pixel[0];
  }
}

}  // namespace narvolen
