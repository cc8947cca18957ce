// The C twins of the fast paths' kernels: one point at a time, each the plain
// definition of what its vector siblings compute. Every expression keeps the
// grouping of the reference maps (polar_maps_reference.cpp) term for term.
#include <cmath>
#include <cstring>

#include "polar/polar_kernels.h"
#include "polar/polar_math.h"
#include "resample/weight_table.h"

namespace narvolen {

// Works in the ellipse's own scale, so r is 1 on the ellipse itself. sx comes from the angle and
// sy from the radius, each mixed with the unmapped column and row by amount.
void ConversionRow_C(const ConversionTerms& terms, const ConversionRowTerms& row, double* sx,
                     double* sy) noexcept {
  for (int32_t k = 0; k < terms.width; ++k) {
    const double r = PolarSqrt(row.rowRadius + terms.columnRadius[k]);
    // Both arguments are cross-multiplied by the other semi-axis, which gives the angle of (dx /
    // radiusX, dy / radiusY) without dividing. dx comes first, so angle 0 points straight down.
    const double theta = PolarAtan2(terms.columnThetaY[k], row.thetaX);
    // The angle -pi to pi becomes column 0 to lastColumn: with lastColumn 100, amount 1 and theta
    // 0, (0 + 1) * 100 * 0.5 = 50.
    sx[k] = (((theta / kPi + 1) * terms.lastColumn) * 0.5) * terms.amount + terms.keepK[k];
    sy[k] = (terms.lastRow * r) * terms.amount + row.rowBlend;
  }
}

void InversionColumns_C(double lastColumn, double keep, int32_t count, double* sinPhi,
                        double* cosPhi, double* keepK) noexcept {
  for (int32_t k = 0; k < count; ++k) {
    // Column 0 gives -pi and lastColumn gives pi; with lastColumn 100, column 75 gives 150 / 100 -
    // 1 = 0.5, so pi / 2.
    const double phi = ((static_cast<double>(k + k) / lastColumn) - 1) * kPi;
    sinPhi[k] = PolarSin(phi);
    cosPhi[k] = PolarCos(phi);
    keepK[k] = keep * k;
  }
}

void InversionRow_C(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                    int32_t count, double* sx, double* sy) noexcept {
  for (int32_t n = 0; n < count; ++n) {
    // The per-call tables are indexed by the absolute column k, the outputs by n from 0.
    const int32_t k = start + n;
    sx[n] = ((terms.sinPhi[k] * row.radiusXt) + terms.centerX) * terms.amount + terms.keepK[k];
    sy[n] = ((terms.cosPhi[k] * row.tRadiusY) + terms.centerY) * terms.amount + row.rowBlend;
  }
}

void BilinearWeights_C(const int16_t* fracX, const int16_t* fracY, const int16_t* inside,
                       const int16_t* lastColumn, int32_t count, uint64_t* weights) noexcept {
  for (int32_t n = 0; n < count; ++n) {
    const int fx = fracX[n], fy = fracY[n];
    uint64_t w00 = static_cast<uint64_t>(WeightAt(255 - fx, 255 - fy));
    uint64_t w10 = static_cast<uint64_t>(WeightAt(fx, 255 - fy));
    uint64_t w01 = static_cast<uint64_t>(WeightAt(255 - fx, fy));
    uint64_t w11 = static_cast<uint64_t>(WeightAt(fx, fy));
    if (lastColumn[n] != 0) {  // w10 and w11 are 0 there: fracX is 0
      w10 = w00;
      w11 = w01;
      w00 = w01 = 0;
    }
    // Packs the weights as 16-bit lanes, w00 lowest, in the order SampleRun_C unpacks them. A
    // point outside gets 0, which samples to four zero bytes.
    weights[n] = inside[n] != 0 ? w00 | w10 << 16 | w01 << 32 | w11 << 48 : 0;
  }
}

int PreparePoints_C(const double* sx, const double* sy, int32_t count, const PointBounds& bounds,
                    BlockPoints& points, int32_t first) noexcept {
  int anyInside = 0;
  for (int32_t n = 0; n < count; ++n) {
    const int32_t at = first + n;
    // NaN fails these comparisons and counts as outside. The test must come before the casts
    // below, since converting an out-of-range double to int32_t is undefined.
    const bool inside = 0 <= sx[n] && sx[n] <= bounds.lastColumn && 0 <= sy[n] && sy[n] <= bounds.lastRow;
    if (!inside) {
      points.index[at] = 0;
      points.below[at] = 0;
      points.fracX[at] = points.fracY[at] = 0;
      points.inside[at] = points.lastColumn[at] = 0;
      continue;
    }
    // The truncations of SampleBilinear: sx - x0 is exact, and so is its
    // product with 256.
    const int32_t x0 = static_cast<int32_t>(sx[n]), y0 = static_cast<int32_t>(sy[n]);
    const bool moved = x0 == bounds.edgeColumn;
    // Stepping one pixel left at the edge column keeps the pair's right-hand pixel in the same
    // row; BilinearWeights_C moves the weights to match.
    points.index[at] = y0 * bounds.width + x0 - (moved ? 1 : 0);
    // On the last row both rows of the pair are the same, so nothing is read below the image.
    points.below[at] = points.index[at] + (y0 < bounds.height - 1 ? bounds.width : 0);
    // A fraction in 1/256 steps, 0 to 255: sx = 10.75 gives 0.75 * 256 = 192.
    points.fracX[at] = static_cast<int16_t>((sx[n] - x0) * 256.0);
    points.fracY[at] = static_cast<int16_t>((sy[n] - y0) * 256.0);
    points.inside[at] = -1;
    points.lastColumn[at] = moved ? -1 : 0;
    anyInside = 1;
  }
  BilinearWeights_C(points.fracX + first, points.fracY + first, points.inside + first,
                    points.lastColumn + first, count, points.weights + first);
  return anyInside;
}

void SampleRun_C(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t pointStep,
                 int32_t count, uint8_t* out, ptrdiff_t outStep) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = first + i * pointStep;
    // Widening to size_t before use keeps the byte offset from overflowing 32 bits on large
    // images.
    const uint8_t* top = pixels + 4 * static_cast<size_t>(points.index[n]);
    const uint8_t* bottom = pixels + 4 * static_cast<size_t>(points.below[n]);
    const uint64_t w = points.weights[n];
    const int32_t w00 = w & 0xFFFF, w10 = (w >> 16) & 0xFFFF, w01 = (w >> 32) & 0xFFFF, w11 = w >> 48;
    uint8_t word[4];
    for (int k = 0; k < 4; ++k) {
      const int32_t sum = w00 * top[k] + w10 * top[4 + k] + w01 * bottom[k] + w11 * bottom[4 + k];
      word[k] = static_cast<uint8_t>(sum >> 8);  // at most 255 * 256
    }
    std::memcpy(out + i * outStep, word, sizeof word);
  }
}

// count must not exceed kBandColumns, the size of the stack arrays.
int InversionPoints_C(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                      int32_t count, const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept {
  double sx[kBandColumns], sy[kBandColumns];
  InversionRow_C(terms, row, start, count, sx, sy);
  return PreparePoints_C(sx, sy, count, bounds, points, first);
}

const PolarKernels kPolarKernelsC = {ConversionRow_C, InversionColumns_C, InversionPoints_C,
                                     PreparePoints_C, SampleRun_C};

}  // namespace narvolen
