// The fast paths' kernels and the plain data they pass around. The map
// drivers (polar_fast_maps.cpp, compiled once for any CPU) walk the
// destination in bands and blocks and hand each step to a kernel from a
// PolarKernels table: the C twins in polar_kernels_c.cpp define what each
// kernel computes, the _SSE41 and _AVX2 kernels compute the same with vector
// instructions, in files built with only the flags they need.
//
// Source pixels are 32-bit words read from `pixels`, the caller's source or a
// copy of it, width x height words with nothing after the last one. A sample
// reads two 8-byte pairs, (x0, y0) (x0 + 1, y0) and the pair below it;
// PreparePoints keeps every such read inside the image (see BlockPoints).
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvolen {

// The maps sample the destination in blocks of up to kBandRows rows by
// kBandColumns columns.
constexpr int kBandRows = 16;
constexpr int kBandColumns = 64;
constexpr int kBlockPoints = kBandRows * kBandColumns;

// Row arrays of doubles (column terms, a row's source points) hold this many
// entries past the last column, rounded up to it, so that a kernel may work
// in whole vectors of up to this many lanes.
constexpr int kRowPadding = 8;
inline size_t PaddedColumns(int32_t width) noexcept {
  return (static_cast<size_t>(width) + kRowPadding - 1) / kRowPadding * kRowPadding + kRowPadding;
}

// Sampler terms of the source points of one block, row by row, kBandColumns
// entries per row.
//
// A point outside the source gets index 0 and all four weights 0, so
// it samples to 0 like any other point and the sampling loop has no branch.
// A point on the last column has fracX 0, so its right-hand neighbours weigh
// 0; yet its pair would read one word past the image at the bottom right
// corner. So its index is moved one word to the left and its weights one
// lane up: w00 and w01 then fall on the words (x0, y0) and (x0, y1) as
// before, and the moved-in left neighbours weigh 0. An image one pixel wide
// has no left neighbour; only a copy with padding serves it.
struct BlockPoints {
  alignas(64) int32_t index[kBlockPoints];       // y0 * width + x0, less 1 on the last column
  alignas(64) int32_t below[kBlockPoints];       // index + width, or index on the last row (y1 = y0)
  alignas(64) int16_t fracX[kBlockPoints];       // the 8-bit fractions
  alignas(64) int16_t fracY[kBlockPoints];
  alignas(64) int16_t inside[kBlockPoints];      // -1 inside the source, 0 outside
  alignas(64) int16_t lastColumn[kBlockPoints];  // -1 where index was moved left
  alignas(64) uint64_t weights[kBlockPoints];    // w00, w10, w01, w11 as 16-bit lanes
};

struct PointBounds {
  double lastColumn;   // width - 1
  double lastRow;      // height - 1
  int32_t width;
  int32_t height;
  int32_t edgeColumn;  // width - 1 when the moved pair has room (width >= 2), else -1
};

// PolarConversionMap's terms for a whole call.
struct ConversionTerms {
  const double* columnRadius;  // dx * dx / radiusX^2 of each column
  const double* columnThetaY;  // dx * radiusY
  const double* keepK;         // (1 - amount) * k
  const double* columnD;       // C + (1 - amount) * k: see polar_vector_rows.h
  double* rowTurn;             // room for one row of the angle term
  int32_t* exactColumns;       // room for one row's columns
  double lastColumn;
  double lastRow;
  double amount;
  double turnScale;            // C = (lastColumn * 0.5) * amount
  double gridSpread;           // 256 * QuickSxSpread
  int32_t width;
};

// ... and for one destination row j.
struct ConversionRowTerms {
  double rowRadius;  // dy * dy / radiusY^2
  double thetaX;     // dy * radiusX
  double rowBlend;   // j * (1 - amount)
};

// PolarInversionMap's terms for a whole call.
struct InversionTerms {
  const double* sinPhi;  // sin and cos of each column's angle
  const double* cosPhi;
  const double* keepK;   // (1 - amount) * k
  double centerX;
  double centerY;
  double amount;
};

struct InversionRowTerms {
  double radiusXt;  // radiusX * t
  double tRadiusY;  // t * radiusY
  double rowBlend;  // j * (1 - amount)
};

// The source points (sx, sy) of one whole destination row.
using ConversionRowKernel = void (*)(const ConversionTerms& terms, const ConversionRowTerms& row,
                                     double* sx, double* sy) noexcept;

// sin(phi), cos(phi) and (1 - amount) * k of columns 0 to count - 1.
using InversionColumnsKernel = void (*)(double lastColumn, double keep, int32_t count,
                                        double* sinPhi, double* cosPhi, double* keepK) noexcept;

// The source points of columns start to start + count - 1 of one row.
using InversionRowKernel = void (*)(const InversionTerms& terms, const InversionRowTerms& row,
                                    int32_t start, int32_t count, double* sx, double* sy) noexcept;

// The range test and the sampler terms of count points, their weights
// included, from entry `first` of `points` on; nonzero when any point is
// inside. A vector kernel may prepare points up to the next multiple of 8
// past count (the row arrays and a block row have room for them).
using PreparePointsKernel = int (*)(const double* sx, const double* sy, int32_t count,
                                    const PointBounds& bounds, BlockPoints& points,
                                    int32_t first) noexcept;

// InversionRow and then PreparePoints on its points, count at most
// kBandColumns.
using InversionPointsKernel = int (*)(const InversionTerms& terms, const InversionRowTerms& row,
                                      int32_t start, int32_t count, const PointBounds& bounds,
                                      BlockPoints& points, int32_t first) noexcept;

// Samples count prepared points, entries first, first + pointStep, ... into
// the words at out, out + outStep bytes, ...
using SampleRunKernel = void (*)(const uint8_t* pixels, const BlockPoints& points, int32_t first,
                                 int32_t pointStep, int32_t count, uint8_t* out,
                                 ptrdiff_t outStep) noexcept;

struct PolarKernels {
  ConversionRowKernel conversionRow;
  InversionColumnsKernel inversionColumns;
  InversionPointsKernel inversionPoints;
  PreparePointsKernel preparePoints;
  SampleRunKernel sampleRun;
};

// The C twins: plain loops, the definition of each kernel. BilinearWeights
// gives the packed weights of count points from their fractions and masks
// (a multiple of 8 for the vector kernel), a step of PreparePoints_C and
// PreparePoints_SSE41.
void ConversionRow_C(const ConversionTerms&, const ConversionRowTerms&, double*, double*) noexcept;
void InversionColumns_C(double, double, int32_t, double*, double*, double*) noexcept;
void InversionRow_C(const InversionTerms&, const InversionRowTerms&, int32_t, int32_t, double*,
                    double*) noexcept;
int PreparePoints_C(const double*, const double*, int32_t, const PointBounds&, BlockPoints&,
                    int32_t) noexcept;
int InversionPoints_C(const InversionTerms&, const InversionRowTerms&, int32_t, int32_t,
                      const PointBounds&, BlockPoints&, int32_t) noexcept;
void BilinearWeights_C(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int32_t,
                       uint64_t*) noexcept;
void SampleRun_C(const uint8_t*, const BlockPoints&, int32_t, int32_t, int32_t, uint8_t*,
                 ptrdiff_t) noexcept;

// Every kernel's C twin; the fast paths start from this table.
extern const PolarKernels kPolarKernelsC;

#if defined(NARVOLEN_X86_PATHS)
void ConversionRow_SSE41(const ConversionTerms&, const ConversionRowTerms&, double*, double*) noexcept;
void InversionColumns_SSE41(double, double, int32_t, double*, double*, double*) noexcept;
void InversionRow_SSE41(const InversionTerms&, const InversionRowTerms&, int32_t, int32_t, double*,
                        double*) noexcept;
int PreparePoints_SSE41(const double*, const double*, int32_t, const PointBounds&, BlockPoints&,
                        int32_t) noexcept;
int InversionPoints_SSE41(const InversionTerms&, const InversionRowTerms&, int32_t, int32_t,
                          const PointBounds&, BlockPoints&, int32_t) noexcept;
void BilinearWeights_SSE41(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int32_t,
                           uint64_t*) noexcept;
void SampleRun_SSE41(const uint8_t*, const BlockPoints&, int32_t, int32_t, int32_t, uint8_t*,
                     ptrdiff_t) noexcept;

void ConversionRow_AVX2(const ConversionTerms&, const ConversionRowTerms&, double*, double*) noexcept;
void InversionColumns_AVX2(double, double, int32_t, double*, double*, double*) noexcept;
int InversionPoints_AVX2(const InversionTerms&, const InversionRowTerms&, int32_t, int32_t,
                         const PointBounds&, BlockPoints&, int32_t) noexcept;
int PreparePoints_AVX2(const double*, const double*, int32_t, const PointBounds&, BlockPoints&,
                       int32_t) noexcept;
void SampleRun_AVX2(const uint8_t*, const BlockPoints&, int32_t, int32_t, int32_t, uint8_t*,
                    ptrdiff_t) noexcept;
#endif

}  // namespace narvolen
