#include "reference/channel_planes.h"

#include <cstdlib>
#include <cstring>

#include "polar/working_memory.h"


namespace narvolen {

namespace {

constexpr size_t kPlaneStagger = 17 * 64;  // bytes; 17 cache lines per plane

bool AllocatePlane(ChannelPlanes& planes, int k, size_t pixelCount) noexcept {
  const size_t offset = kPlaneStagger * static_cast<size_t>(k);
  if (pixelCount > (SIZE_MAX - offset - kHugePageBytes) / sizeof(int32_t) - kPlanePadding) return false;
  const size_t bytes = (pixelCount + kPlanePadding) * sizeof(int32_t) + offset;
  void* block = AllocateLargeWorkingMemory(bytes);
  if (block == nullptr) return false;
  planes.block[k] = block;
  planes.plane[k] = reinterpret_cast<int32_t*>(static_cast<char*>(block) + offset);
  std::memset(planes.plane[k] + pixelCount, 0, kPlanePadding * sizeof(int32_t));
  return true;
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
    ReleaseWorkingMemory(planes.block[k]);
    planes.block[k] = nullptr;
    planes.plane[k] = nullptr;
  }
}

void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept {
  if (width <= 0 || height <= 0) return;
  SplitPixels(source, planes, 0, width * height);
}

}  // namespace narvolen
