// The vector paths of the two maps, one namespace per instruction set. Only
// polar_dispatch.cpp calls them, and only on a CPU that runs them. Each writes
// exactly the words of the reference maps in polar_maps_reference.cpp.
#pragma once

#include <cstdint>

#include "resample/channel_planes.h"

namespace narvolen {

// Both maps sample the destination in blocks of up to kBandRows rows by
// kBandColumns columns.
constexpr int kBandRows = 16;
constexpr int kBandColumns = 64;
constexpr int kBlockPoints = kBandRows * kBandColumns;

// Sampler terms of the source points of one block, row by row, kBandColumns
// entries per row. A point that fails the range test gets the index of the
// planes' zero padding and a row step of 0, so it samples to 0 like any other
// point and the sampling loop needs no branch.
struct BlockPoints {
  alignas(64) int32_t index[kBlockPoints];     // y0 * width + x0
  alignas(64) int32_t step[kBlockPoints];      // width, or 0 on the last row (y1 = y0)
  alignas(64) int16_t fracX[kBlockPoints];     // the 8-bit fractions
  alignas(64) int16_t fracY[kBlockPoints];
  alignas(64) uint64_t weights[kBlockPoints];  // w00, w10, w01, w11 as 16-bit lanes
};

struct SourceBounds {
  double lastColumn;  // width - 1
  double lastRow;     // height - 1
  int32_t width;
  int32_t height;
  int32_t padding;    // width * height: the first of the planes' zero words
};

#define NARVOLEN_DECLARE_POLAR_PATH(ns)                                                         \
  namespace ns {                                                                                \
  void PolarConversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,     \
                          int32_t height, double frameFit, double amount) noexcept;             \
  void PolarInversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,      \
                         int32_t height, double frameFit, double amount) noexcept;              \
  /* The packed weights w00, w10, w01, w11 of count points (a multiple of 8),  \
     as the sampling loop uses them; exposed for the tests. */                  \
  void BilinearWeights(const int16_t* fracX, const int16_t* fracY, int count,                   \
                       uint64_t* weights) noexcept;                                             \
  }

NARVOLEN_DECLARE_POLAR_PATH(sse41)
NARVOLEN_DECLARE_POLAR_PATH(avx2)

#undef NARVOLEN_DECLARE_POLAR_PATH

}  // namespace narvolen
