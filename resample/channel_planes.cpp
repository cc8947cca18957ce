#include "resample/channel_planes.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace narvolen {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

int32_t* AllocatePlane(size_t pixelCount) noexcept {
  if (pixelCount > (SIZE_MAX / sizeof(int32_t)) - kPlanePadding - kHugePage) return nullptr;
  const size_t bytes = (pixelCount + kPlanePadding) * sizeof(int32_t);
  const bool huge = bytes >= kHugePage;
  void* block = nullptr;
  if (posix_memalign(&block, huge ? kHugePage : 64, bytes) != 0) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only advice: where the kernel declines, the plane keeps small pages.
  if (huge) madvise(block, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  int32_t* plane = static_cast<int32_t*>(block);
  std::memset(plane + pixelCount, 0, kPlanePadding * sizeof(int32_t));
  return plane;
}

}  // namespace

bool AllocateChannelPlanes(ChannelPlanes& planes, size_t pixelCount) noexcept {
  for (int k = 0; k < kChannelCount; ++k) {
    planes.plane[k] = AllocatePlane(pixelCount);
    if (planes.plane[k] == nullptr) {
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

void SplitChannelsReference(const uint8_t* source, int32_t width, int32_t height,
                            ChannelPlanes& planes) noexcept {
  if (width <= 0 || height <= 0) return;
  const int32_t count = width * height;
  for (int32_t n = 0; n < count; ++n) {
    const uint8_t* pixel = source + 4 * static_cast<size_t>(n);
    planes.plane[3][n] = pixel[3];
    planes.plane[2][n] = pixel[2];
    planes.plane[1][n] = pixel[1];
    planes.plane[0][n] = pixel[0];
  }
}

void SplitChannels(const uint8_t* source, int32_t width, int32_t height,
                   ChannelPlanes& planes) noexcept {
  if (width <= 0 || height <= 0) return;
  const int32_t count = width * height;
  int32_t n = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // SSE2 is part of every x86-64: byte k of a little-endian word is
  // (word >> 8k) & 0xFF.
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; n + 4 <= count; n += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * static_cast<size_t>(n)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[0] + n), _mm_and_si128(pixels, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[1] + n),
                     _mm_and_si128(_mm_srli_epi32(pixels, 8), low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[2] + n),
                     _mm_and_si128(_mm_srli_epi32(pixels, 16), low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes.plane[3] + n), _mm_srli_epi32(pixels, 24));
  }
#endif
  for (; n < count; ++n) {
    const uint8_t* pixel = source + 4 * static_cast<size_t>(n);
    planes.plane[3][n] = pixel[3];
    planes.plane[2][n] = pixel[2];
    planes.plane[1][n] = pixel[1];
    planes.plane[0][n] = pixel[0];
  }
}

}  // namespace narvolen
