// The fast paths' double-precision kernels with AVX2, four doubles per vector
// (this file alone is compiled with -mavx2, and without FMA: a fused
// multiply-add rounds once where the maps round twice), and the preparation
// of points eight at a time in 256-bit integer lanes. Only the _AVX2 kernels
// have external linkage (a test checks this object's symbols); the
// dispatcher runs them only on CPUs that report AVX2.
#include <immintrin.h>
#include <sleef.h>

#include <cstdint>

#include "polar/polar_kernels.h"
#include "polar/polar_vector_rows.h"
#include "polar/quick_angle_avx2.h"

namespace narvolen {
namespace avx2 {
namespace {

// The quick angle's primitives (Set1, Add, Sub, Mul, Div and the bit
// operations) and the rest that polar_vector_rows.h asks for.
struct Avx2Lanes : QuickAngleLanes {
  static constexpr int kLanes = 4;

  static VD Ramp(int32_t k) noexcept {
    return _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
  }
  static VD Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  static void Store(double* p, VD x) noexcept { _mm256_storeu_pd(p, x); }
  static VD Sqrt(VD a) noexcept { return _mm256_sqrt_pd(a); }
  static VD Reverse(VD a) noexcept { return _mm256_permute4x64_pd(a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static VD Negate(VD a) noexcept { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
  static int WithinLanes(VD x, VD limit) noexcept {
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(_mm256_setzero_pd(), x, _CMP_LE_OQ),
                                            _mm256_cmp_pd(x, limit, _CMP_LE_OQ)));
  }
  static VD Atan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d4_u10avx(y, x); }
  static VD QuickHalfTurns(VD a, VD b) noexcept { return avx2::QuickHalfTurns(a, b); }
  static int NearWholeLanes(VD x, VD spread) noexcept {
    const VD whole = _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const VD distance = _mm256_andnot_pd(Set1(-0.0), Sub(x, whole));
    return _mm256_movemask_pd(_mm256_cmp_pd(distance, spread, _CMP_NGT_UQ));
  }
  static VD Sin(VD x) noexcept { return Sleef_cinz_sind4_u10avx(x); }
  static VD Cos(VD x) noexcept { return Sleef_cinz_cosd4_u10avx(x); }

  static int TestAndTruncate(VD sx, VD sy, const PointBounds& bounds, __m128i& inside32,
                             __m128i& fixedX, __m128i& fixedY) noexcept {
    const VD zero = _mm256_setzero_pd();
    VD inside = _mm256_and_pd(_mm256_cmp_pd(zero, sx, _CMP_LE_OQ),
                              _mm256_cmp_pd(sx, Set1(bounds.lastColumn), _CMP_LE_OQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(zero, sy, _CMP_LE_OQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(sy, Set1(bounds.lastRow), _CMP_LE_OQ));
    inside32 = _mm_castps_si128(_mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(inside)),
                                               _mm256_extractf128_ps(_mm256_castpd_ps(inside), 1),
                                               _MM_SHUFFLE(2, 0, 2, 0)));
    const VD scale = Set1(256.0);
    fixedX = _mm256_cvttpd_epi32(Mul(sx, scale));
    fixedY = _mm256_cvttpd_epi32(Mul(sy, scale));
    return _mm256_movemask_pd(inside);
  }
  static void StoreLanes(int32_t* p, __m128i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static void StoreLanes(int16_t* p, __m128i v) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
  static __m128i Broadcast32(const void* p) noexcept {
    return _mm_castps_si128(_mm_broadcast_ss(static_cast<const float*>(p)));
  }
};

// PreparePoints with the weights folded in, for eight points (sx0, sy0 and
// sx1, sy1) in 32-bit lanes: the same terms and the same closed form of the
// table as PreparePoints_SSE41 and BilinearWeights_SSE41 (see there), without
// storing the fractions and masks between the two. Returns the range test as
// a bit mask.
__attribute__((always_inline)) inline int PrepareEight(__m256d sx0, __m256d sy0, __m256d sx1, __m256d sy1,
                                                       const PointBounds& bounds, BlockPoints& points,
                                                       int32_t n) noexcept {
  const __m256i width = _mm256_set1_epi32(bounds.width);
  const __m256i lastRowIndex = _mm256_set1_epi32(bounds.height - 1);
  const __m256i edgeColumn = _mm256_set1_epi32(bounds.edgeColumn);
  const __m256i last = _mm256_set1_epi32(255);
  const __m256i full = _mm256_set1_epi32(256), reciprocal = _mm256_set1_epi32(258);
  __m128i insideLow, fixedXLow, fixedYLow, insideHigh, fixedXHigh, fixedYHigh;
  const int anyInside = Avx2Lanes::TestAndTruncate(sx0, sy0, bounds, insideLow, fixedXLow, fixedYLow) |
                        Avx2Lanes::TestAndTruncate(sx1, sy1, bounds, insideHigh, fixedXHigh, fixedYHigh);
  const __m256i inside = _mm256_set_m128i(insideHigh, insideLow);
  const __m256i fixedX = _mm256_set_m128i(fixedXHigh, fixedXLow);
  const __m256i fixedY = _mm256_set_m128i(fixedYHigh, fixedYLow);
  const __m256i x0 = _mm256_srai_epi32(fixedX, 8), y0 = _mm256_srai_epi32(fixedY, 8);
  const __m256i moved = _mm256_and_si256(_mm256_cmpeq_epi32(x0, edgeColumn), inside);
  const __m256i index = _mm256_and_si256(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y0, width), x0), moved), inside);
  const __m256i step =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(lastRowIndex, y0), width), inside);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(points.index + n), index);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(points.below + n), _mm256_add_epi32(index, step));

  const __m256i fracX = _mm256_and_si256(fixedX, last), fracY = _mm256_and_si256(fixedY, last);
  const __m256i j = _mm256_min_epi32(fracX, _mm256_sub_epi32(last, fracX));
  const __m256i iq = _mm256_min_epi32(fracY, _mm256_sub_epi32(last, fracY));
  // i, j <= 127 sit in the low 16 bits of their lanes, whose high halves
  // are 0, and i j <= 127 * 127 fits 16 bits: so 16-bit multiplies give
  // i j, and (i j * 258) >> 16 in each 32-bit lane, as in the SSE4.1 kernel
  // (cheaper than 32-bit multiplies on some CPUs).
  const __m256i b = _mm256_mulhi_epu16(_mm256_mullo_epi16(iq, j), reciprocal);
  const __m256i lowLow = b;
  const __m256i highHigh = _mm256_sub_epi32(_mm256_add_epi32(full, b), _mm256_add_epi32(iq, j));
  const __m256i lowHigh = _mm256_sub_epi32(j, b);
  const __m256i highLow = _mm256_sub_epi32(iq, b);
  // Blends on the sign bit of each 32-bit lane: bit 7 of a fraction moved
  // there says it is 128 or more (the high quadrant).
  auto blend = [](__m256i a, __m256i b, __m256i sign) {  // b where the sign bit is set
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(sign)));
  };
  const __m256i xHigh = _mm256_slli_epi32(fracX, 24), yHigh = _mm256_slli_epi32(fracY, 24);
  // Rows fracX and 255 - fracX, each at a low and at a high column.
  const __m256i rowXColumnLow = blend(lowLow, highLow, xHigh);
  const __m256i rowXColumnHigh = blend(lowHigh, highHigh, xHigh);
  const __m256i rowNotXColumnLow = blend(highLow, lowLow, xHigh);
  const __m256i rowNotXColumnHigh = blend(highHigh, lowHigh, xHigh);
  __m256i w11 = blend(rowXColumnLow, rowXColumnHigh, yHigh);        // (fracX, fracY)
  __m256i w10 = blend(rowXColumnHigh, rowXColumnLow, yHigh);        // (fracX, 255 - fracY)
  __m256i w01 = blend(rowNotXColumnLow, rowNotXColumnHigh, yHigh);  // (255 - fracX, fracY)
  __m256i w00 = blend(rowNotXColumnHigh, rowNotXColumnLow, yHigh);  // (255 - fracX, 255 - fracY)
  // A moved pair: w00 and w01 one lane up (w10 and w11 are 0 there).
  w10 = _mm256_and_si256(blend(w10, w00, moved), inside);
  w11 = _mm256_and_si256(blend(w11, w01, moved), inside);
  const __m256i keepLeft = _mm256_andnot_si256(moved, inside);
  w00 = _mm256_and_si256(w00, keepLeft);
  w01 = _mm256_and_si256(w01, keepLeft);
  // (w00, w10) and (w01, w11) in one 32-bit lane each, then one 64-bit
  // word per point, in point order.
  const __m256i top = _mm256_or_si256(w00, _mm256_slli_epi32(w10, 16));
  const __m256i bottom = _mm256_or_si256(w01, _mm256_slli_epi32(w11, 16));
  const __m256i pairsLow = _mm256_unpacklo_epi32(top, bottom);   // points 0 1 | 4 5
  const __m256i pairsHigh = _mm256_unpackhi_epi32(top, bottom);  // points 2 3 | 6 7
  // Four 128-bit stores rather than two lane-crossing permutes, which some
  // CPUs run as many micro-operations.
  __m128i* weights = reinterpret_cast<__m128i*>(points.weights + n);
  _mm_storeu_si128(weights, _mm256_castsi256_si128(pairsLow));
  _mm_storeu_si128(weights + 1, _mm256_castsi256_si128(pairsHigh));
  _mm_storeu_si128(weights + 2, _mm256_extracti128_si256(pairsLow, 1));
  _mm_storeu_si128(weights + 3, _mm256_extracti128_si256(pairsHigh, 1));
  return anyInside;
}

// Eight points at a time from the row arrays.
int PreparePointsEight(const double* sxs, const double* sys, int32_t count, const PointBounds& bounds,
                       BlockPoints& points, int32_t first) noexcept {
  int anyInside = 0;
  for (int32_t i = 0; i < count; i += 8) {
    anyInside |= PrepareEight(Avx2Lanes::Load(sxs + i), Avx2Lanes::Load(sys + i), Avx2Lanes::Load(sxs + i + 4),
                              Avx2Lanes::Load(sys + i + 4), bounds, points, first + i);
  }
  return anyInside;
}

// The source points of eight columns, as InversionRow computes them, go
// straight into PrepareEight. With amount 1 the blend terms are exact
// identities: keep = 1 - 1 = 0 makes (1 - amount) k and j (1 - amount) +0,
// and x * 1 + 0 is x (a -0 becomes +0, which passes the range test and
// truncates alike), so that case skips them.
template <bool kUnitAmount>
int InversionPointsOf(const InversionTerms& t, const InversionRowTerms& row, int32_t start, int32_t count,
                      const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept {
  using V = Avx2Lanes;
  const __m256d centerX = V::Set1(t.centerX), centerY = V::Set1(t.centerY), amount = V::Set1(t.amount);
  const __m256d radiusXt = V::Set1(row.radiusXt), tRadiusY = V::Set1(row.tRadiusY);
  const __m256d rowBlend = V::Set1(row.rowBlend);
  auto sxAt = [&](int32_t k) {
    const __m256d x = V::Add(V::Mul(V::Load(t.sinPhi + k), radiusXt), centerX);
    return kUnitAmount ? x : V::Add(V::Mul(x, amount), V::Load(t.keepK + k));
  };
  auto syAt = [&](int32_t k) {
    const __m256d y = V::Add(V::Mul(V::Load(t.cosPhi + k), tRadiusY), centerY);
    return kUnitAmount ? y : V::Add(V::Mul(y, amount), rowBlend);
  };
  int anyInside = 0;
  for (int32_t i = 0; i < count; i += 8) {
    const int32_t k = start + i;
    anyInside |= PrepareEight(sxAt(k), syAt(k), sxAt(k + 4), syAt(k + 4), bounds, points, first + i);
  }
  return anyInside;
}

int InversionPointsEight(const InversionTerms& t, const InversionRowTerms& row, int32_t start, int32_t count,
                         const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept {
  return t.amount == 1.0 ? InversionPointsOf<true>(t, row, start, count, bounds, points, first)
                         : InversionPointsOf<false>(t, row, start, count, bounds, points, first);
}

}  // namespace
}  // namespace avx2

using avx2::Avx2Lanes;

void ConversionRow_AVX2(const ConversionTerms& terms, const ConversionRowTerms& row, double* sx,
                        double* sy) noexcept {
  vector_rows::ConversionRow<Avx2Lanes>(terms, row, sx, sy);
}

void InversionColumns_AVX2(double lastColumn, double keep, int32_t count, double* sinPhi,
                           double* cosPhi, double* keepK) noexcept {
  vector_rows::InversionColumns<Avx2Lanes>(lastColumn, keep, count, sinPhi, cosPhi, keepK);
}

int InversionPoints_AVX2(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                         int32_t count, const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept {
  return avx2::InversionPointsEight(terms, row, start, count, bounds, points, first);
}

void SampleRun_AVX2(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t pointStep,
                    int32_t count, uint8_t* out, ptrdiff_t outStep) noexcept {
  vector_rows::SampleRun<Avx2Lanes>(pixels, points, first, pointStep, count, out, outStep);
}

int PreparePoints_AVX2(const double* sx, const double* sy, int32_t count, const PointBounds& bounds,
                       BlockPoints& points, int32_t first) noexcept {
  return avx2::PreparePointsEight(sx, sy, count, bounds, points, first);
}

}  // namespace narvolen
