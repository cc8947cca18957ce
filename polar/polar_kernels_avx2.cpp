// The fast paths' double-precision kernels with AVX2, four doubles per vector
// (this file alone is compiled with -mavx2, and without FMA: a fused
// multiply-add rounds once where the maps round twice). The AVX2 path takes
// its weights and sampling from the SSE4.1 kernels. Only the _AVX2 kernels
// have external linkage (a test checks this object's symbols); the
// dispatcher runs them only on CPUs that report AVX2.
#include <immintrin.h>
#include <sleef.h>

#include <cstdint>

#include "polar/polar_kernels.h"
#include "polar/polar_vector_rows.h"

namespace narvolen {
namespace avx2 {
namespace {

struct Avx2Lanes {
  static constexpr int kLanes = 4;
  using VD = __m256d;

  static VD Set1(double x) noexcept { return _mm256_set1_pd(x); }
  static VD Ramp(int32_t k) noexcept {
    return _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
  }
  static VD Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  static void Store(double* p, VD x) noexcept { _mm256_storeu_pd(p, x); }
  static VD Add(VD a, VD b) noexcept { return _mm256_add_pd(a, b); }
  static VD Sub(VD a, VD b) noexcept { return _mm256_sub_pd(a, b); }
  static VD Mul(VD a, VD b) noexcept { return _mm256_mul_pd(a, b); }
  static VD Div(VD a, VD b) noexcept { return _mm256_div_pd(a, b); }
  static VD Sqrt(VD a) noexcept { return _mm256_sqrt_pd(a); }
  static VD Reverse(VD a) noexcept { return _mm256_permute4x64_pd(a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static VD Negate(VD a) noexcept { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
  static int WithinLanes(VD x, VD limit) noexcept {
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(_mm256_setzero_pd(), x, _CMP_LE_OQ),
                                            _mm256_cmp_pd(x, limit, _CMP_LE_OQ)));
  }
  static VD Atan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d4_u10avx(y, x); }
  static VD QuickAtan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d4_u35avx(y, x); }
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
};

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

void InversionRow_AVX2(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                       int32_t count, double* sx, double* sy) noexcept {
  vector_rows::InversionRow<Avx2Lanes>(terms, row, start, count, sx, sy);
}

int PreparePoints_AVX2(const double* sx, const double* sy, int32_t count, const PointBounds& bounds,
                       BlockPoints& points, int32_t first) noexcept {
  return vector_rows::PreparePoints<Avx2Lanes>(sx, sy, count, bounds, points, first);
}

}  // namespace narvolen
