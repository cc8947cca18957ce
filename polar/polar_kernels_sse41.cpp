// The fast paths' kernels with SSE4.1, two doubles per vector (this file
// alone is compiled with -msse4.1). Only the _SSE41 kernels have
// external linkage; the dispatcher runs them only on CPUs that report SSE4.1.
#include <immintrin.h>
#include <sleef.h>

#include <cstdint>
#include <cstring>

#include "polar/polar_kernels.h"
#include "polar/polar_vector_rows.h"
#include "polar/quick_angle_sse41.h"

namespace narvolen {
namespace sse41 {
namespace {

// The quick angle's primitives (Set1, Add, Sub, Mul, Div and the bit
// operations) and the rest that polar_vector_rows.h asks for.
struct Sse41Lanes : QuickAngleLanes {
  static constexpr int kLanes = 2;

  static VD Ramp(int32_t k) noexcept {
    return _mm_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 0, 0)));
  }
  static VD Load(const double* p) noexcept { return _mm_loadu_pd(p); }
  static void Store(double* p, VD x) noexcept { _mm_storeu_pd(p, x); }
  static VD Sqrt(VD a) noexcept { return _mm_sqrt_pd(a); }
  static VD Reverse(VD a) noexcept { return _mm_shuffle_pd(a, a, 1); }
  static VD Negate(VD a) noexcept { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
  static int WithinLanes(VD x, VD limit) noexcept {
    return _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(_mm_setzero_pd(), x), _mm_cmple_pd(x, limit)));
  }
  static VD Atan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d2_u10sse4(y, x); }
  static VD QuickHalfTurns(VD a, VD b) noexcept { return sse41::QuickHalfTurns(a, b); }
  static int NearWholeLanes(VD x, VD spread) noexcept {
    const VD whole = _mm_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const VD distance = _mm_andnot_pd(Set1(-0.0), Sub(x, whole));
    return _mm_movemask_pd(_mm_cmpngt_pd(distance, spread));
  }
  static VD Sin(VD x) noexcept { return Sleef_cinz_sind2_u10sse4(x); }
  static VD Cos(VD x) noexcept { return Sleef_cinz_cosd2_u10sse4(x); }

  // Results in 32-bit lanes 0 and 1.
  static int TestAndTruncate(VD sx, VD sy, const PointBounds& bounds, __m128i& inside32,
                             __m128i& fixedX, __m128i& fixedY) noexcept {
    const VD zero = _mm_setzero_pd();
    VD inside = _mm_and_pd(_mm_cmple_pd(zero, sx), _mm_cmple_pd(sx, Set1(bounds.lastColumn)));
    inside = _mm_and_pd(inside, _mm_cmple_pd(zero, sy));
    inside = _mm_and_pd(inside, _mm_cmple_pd(sy, Set1(bounds.lastRow)));
    inside32 = _mm_shuffle_epi32(_mm_castpd_si128(inside), _MM_SHUFFLE(2, 2, 2, 0));
    const VD scale = Set1(256.0);
    fixedX = _mm_cvttpd_epi32(Mul(sx, scale));
    fixedY = _mm_cvttpd_epi32(Mul(sy, scale));
    return _mm_movemask_pd(inside);
  }
  static void StoreLanes(int32_t* p, __m128i v) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
  static void StoreLanes(int16_t* p, __m128i v) noexcept {
    const int32_t low = _mm_cvtsi128_si32(v);
    std::memcpy(p, &low, sizeof low);
  }
  static __m128i Broadcast32(const void* p) noexcept {
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_shuffle_epi32(_mm_cvtsi32_si128(word), 0);
  }
};

// The bilinear weights eight points at a time: the entries the C twin reads
// from the table, computed instead from the rule that builds the table
// (weight_table.cpp). The four entries of one point fall in the four
// quadrants of the table and share the quadrant coordinates
// i = min(fracY, 255 - fracY) and j = min(fracX, 255 - fracX); with
// B = 256 i j / 65025 (rounded down) and 256 i / 255 = i for i < 255, the
// quadrant of an entry (low or high row, low or high column) gives it B,
// j - B, i - B or 256 - i - j + B. For the products i j <= 127 * 127 that can
// occur, B equals (i j * 258) >> 16, the high half of a 16-bit product: a
// test compares the result with the C twin for all 65536 pairs of fractions.
__attribute__((always_inline)) inline void WeightsOfEight(const int16_t* fracXs, const int16_t* fracYs,
                                                          const int16_t* insides, const int16_t* moves,
                                                          uint64_t* weights) noexcept {
  const __m128i last = _mm_set1_epi16(255), low = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(256), reciprocal = _mm_set1_epi16(258);
  const __m128i fracX = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fracXs));
  const __m128i fracY = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fracYs));
  const __m128i inside = _mm_loadu_si128(reinterpret_cast<const __m128i*>(insides));
  const __m128i moved = _mm_loadu_si128(reinterpret_cast<const __m128i*>(moves));
  const __m128i j = _mm_min_epi16(fracX, _mm_sub_epi16(last, fracX));
  const __m128i i = _mm_min_epi16(fracY, _mm_sub_epi16(last, fracY));
  const __m128i b = _mm_mulhi_epu16(_mm_mullo_epi16(i, j), reciprocal);
  const __m128i lowLow = b;
  const __m128i highHigh = _mm_sub_epi16(_mm_add_epi16(full, b), _mm_add_epi16(i, j));
  const __m128i lowHigh = _mm_sub_epi16(j, b);  // low row, high column
  const __m128i highLow = _mm_sub_epi16(i, b);  // high row, low column
  const __m128i xLow = _mm_cmplt_epi16(fracX, low);  // row fracX is low, row 255 - fracX high
  const __m128i yLow = _mm_cmplt_epi16(fracY, low);  // column fracY is low, 255 - fracY high
  // Rows fracX and 255 - fracX, each at a low and at a high column.
  const __m128i rowXColumnLow = _mm_blendv_epi8(highLow, lowLow, xLow);
  const __m128i rowXColumnHigh = _mm_blendv_epi8(highHigh, lowHigh, xLow);
  const __m128i rowNotXColumnLow = _mm_blendv_epi8(lowLow, highLow, xLow);
  const __m128i rowNotXColumnHigh = _mm_blendv_epi8(lowHigh, highHigh, xLow);
  __m128i w11 = _mm_blendv_epi8(rowXColumnHigh, rowXColumnLow, yLow);        // (fracX, fracY)
  __m128i w10 = _mm_blendv_epi8(rowXColumnLow, rowXColumnHigh, yLow);        // (fracX, 255 - fracY)
  __m128i w01 = _mm_blendv_epi8(rowNotXColumnHigh, rowNotXColumnLow, yLow);  // (255 - fracX, fracY)
  __m128i w00 = _mm_blendv_epi8(rowNotXColumnLow, rowNotXColumnHigh, yLow);  // (255 - fracX, 255 - fracY)
  // A moved pair: w00 and w01 one lane up (w10 and w11 are 0 there).
  w10 = _mm_and_si128(_mm_blendv_epi8(w10, w00, moved), inside);
  w11 = _mm_and_si128(_mm_blendv_epi8(w11, w01, moved), inside);
  const __m128i keepLeft = _mm_andnot_si128(moved, inside);
  w00 = _mm_and_si128(w00, keepLeft);
  w01 = _mm_and_si128(w01, keepLeft);
  const __m128i top = _mm_unpacklo_epi16(w00, w10), bottom = _mm_unpacklo_epi16(w01, w11);
  const __m128i top4 = _mm_unpackhi_epi16(w00, w10), bottom4 = _mm_unpackhi_epi16(w01, w11);
  __m128i* out = reinterpret_cast<__m128i*>(weights);
  _mm_storeu_si128(out, _mm_unpacklo_epi32(top, bottom));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(top, bottom));
  _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(top4, bottom4));
  _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(top4, bottom4));
}

}  // namespace
}  // namespace sse41

using sse41::Sse41Lanes;

void ConversionRow_SSE41(const ConversionTerms& terms, const ConversionRowTerms& row, double* sx,
                         double* sy) noexcept {
  vector_rows::ConversionRow<Sse41Lanes>(terms, row, sx, sy);
}

void InversionColumns_SSE41(double lastColumn, double keep, int32_t count, double* sinPhi,
                            double* cosPhi, double* keepK) noexcept {
  vector_rows::InversionColumns<Sse41Lanes>(lastColumn, keep, count, sinPhi, cosPhi, keepK);
}

void InversionRow_SSE41(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                        int32_t count, double* sx, double* sy) noexcept {
  vector_rows::InversionRow<Sse41Lanes>(terms, row, start, count, sx, sy);
}

int PreparePoints_SSE41(const double* sx, const double* sy, int32_t count, const PointBounds& bounds,
                        BlockPoints& points, int32_t first) noexcept {
  const int anyInside = vector_rows::PreparePoints<Sse41Lanes>(sx, sy, count, bounds, points, first);
  BilinearWeights_SSE41(points.fracX + first, points.fracY + first, points.inside + first,
                        points.lastColumn + first, (count + 7) / 8 * 8, points.weights + first);
  return anyInside;
}

int InversionPoints_SSE41(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                          int32_t count, const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept {
  alignas(16) double sx[kBandColumns], sy[kBandColumns];
  InversionRow_SSE41(terms, row, start, count, sx, sy);
  return PreparePoints_SSE41(sx, sy, count, bounds, points, first);
}

void BilinearWeights_SSE41(const int16_t* fracX, const int16_t* fracY, const int16_t* inside,
                           const int16_t* lastColumn, int32_t count, uint64_t* weights) noexcept {
  for (int32_t n = 0; n < count; n += 8) {
    sse41::WeightsOfEight(fracX + n, fracY + n, inside + n, lastColumn + n, weights + n);
  }
}

void SampleRun_SSE41(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t pointStep,
                     int32_t count, uint8_t* out, ptrdiff_t outStep) noexcept {
  vector_rows::SampleRun<Sse41Lanes>(pixels, points, first, pointStep, count, out, outStep);
}

}  // namespace narvolen
