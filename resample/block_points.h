// The sampler's plain data: the terms of one block of source points, ready
// to be sampled, and the bounds of the image they are tested against.
//
// Source pixels are 32-bit words read from `pixels`, the caller's source or a
// copy of it, width x height words with nothing after the last one. A sample
// reads two 8-byte pairs, (x0, y0) (x0 + 1, y0) and the pair below it;
// point preparation keeps every such read inside the image (see BlockPoints).
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen {

// The terms of one block of up to this many points are prepared and then
// sampled together; the map driver gives the block its rows and columns.
constexpr int kBlockPoints = 1024;

// Points are prepared in steps of up to this many (two vectors of up to 8
// doubles), so arrays of source points hold that many entries past the
// last column, rounded up to it.
constexpr int kPointStep = 16;
static_assert(kBlockPoints % kPointStep == 0, "whole steps per block");
inline size_t PaddedColumns(int32_t width) noexcept {
  return (static_cast<size_t>(width) + kPointStep - 1) / kPointStep * kPointStep + kPointStep;
}

// Sampler terms of the source points of one block, in the order the driver
// gives them (entry `first` of a kernel call on).
//
// A point outside the source gets index 0 and all four weights 0, so it
// samples to 0 like any other point and the sampling loop has no branch.
// A point on the last column has fracX 0, so its right-hand neighbours weigh
// 0; yet its pair would read one word past the image at the bottom right
// corner. So its index is moved one word to the left and its weights one
// lane up: w00 and w01 then fall on the words (x0, y0) and (x0, y1) as
// before, and the moved-in left neighbours weigh 0. An image one pixel wide
// has no left neighbour; only a copy with padding serves it.
struct BlockPoints {
  alignas(64) int32_t index[kBlockPoints];          // y0 * width + x0, less 1 on the last column
  alignas(64) int32_t below[kBlockPoints];          // index + width, or index on the last row (y1 = y0)
  alignas(64) uint32_t topWeights[kBlockPoints];    // w00 | w10 << 16: the pair at index
  alignas(64) uint32_t bottomWeights[kBlockPoints]; // w01 | w11 << 16: the pair at below
};

struct PointBounds {
  double lastColumn;   // width - 1
  double lastRow;      // height - 1
  int32_t width;
  int32_t height;
  int32_t edgeColumn;  // width - 1 when the moved pair has room (width >= 2), else -1
  int32_t pitch;       // words from a source row to the next: width, or more in a padded copy
};

inline PointBounds BoundsOf(int32_t width, int32_t height, int32_t pitch = 0) noexcept {
  return {static_cast<double>(width - 1), static_cast<double>(height - 1), width, height,
          width >= 2 ? width - 1 : -1, pitch > 0 ? pitch : width};
}

}  // namespace narvolen
