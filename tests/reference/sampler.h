// Fixed-point bilinear sampling from the channel planes: 8 bits of sub-pixel
// precision per axis, weights out of 256, results rounded down.
#pragma once

#include <cstdint>

#include "reference/channel_planes.h"
#include "reference/pixel32.h"
#include "reference/weight_table.h"

namespace narvolen {

// Interpolates the pixel at (sx, sy). The caller guarantees that the weight
// table is built and that 0 <= sx <= width - 1 and 0 <= sy <= height - 1
// (IsInsideSource), so every read below stays inside the planes.
inline Pixel32 SampleBilinear(const ChannelPlanes& planes, int32_t width, int32_t height,
                              double sx, double sy) noexcept {
  const int32_t x0 = static_cast<int32_t>(sx);
  const int32_t y0 = static_cast<int32_t>(sy);
  // Clamped only on the last column or row, where that axis' fraction is 0
  // and the clamped neighbour carries no weight.
  const int32_t x1 = x0 + 1 > width - 1 ? width - 1 : x0 + 1;
  const int32_t y1 = y0 + 1 > height - 1 ? height - 1 : y0 + 1;
  const int32_t fracX = static_cast<int32_t>((sx - x0) * 256.0);
  const int32_t fracY = static_cast<int32_t>((sy - y0) * 256.0);

  const int32_t w00 = WeightAt(255 - fracX, 255 - fracY);
  const int32_t w10 = WeightAt(fracX, 255 - fracY);
  const int32_t w01 = WeightAt(255 - fracX, fracY);
  const int32_t w11 = WeightAt(fracX, fracY);

  const int32_t i00 = y0 * width + x0, i10 = y0 * width + x1;
  const int32_t i01 = y1 * width + x0, i11 = y1 * width + x1;
  int32_t sum[kChannelCount];
  for (int k = 0; k < kChannelCount; ++k) {
    const int32_t* p = planes.plane[k];
    sum[k] = w00 * p[i00] + w10 * p[i10] + w01 * p[i01] + w11 * p[i11];
  }

  // Each sum is at most 255 * 256, so every byte lands in its own position.
  Pixel32 t = static_cast<Pixel32>(sum[3]) & 0xFFFFFF00u;
  t |= static_cast<Pixel32>(sum[2] >> 8);
  t = (t << 8) | static_cast<Pixel32>(sum[1] >> 8);
  t = (t << 8) | static_cast<Pixel32>(sum[0] >> 8);
  return t;
}

}  // namespace narvolen
