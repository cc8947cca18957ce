// Both maps four pixels at a time with AVX2 (this file alone is compiled with
// -mavx2, and without FMA). polar_dispatch.cpp runs it only on CPUs that
// report AVX2.
#include <immintrin.h>
#include <sleef.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "polar/polar_frame.h"
#include "polar/polar_maps.h"
#include "polar/polar_maps_paths.h"
#include "polar/polar_math.h"
#include "resample/pixel32.h"
#include "resample/weight_table.h"

namespace narvolen {
namespace avx2 {
namespace {

constexpr int kLanes = 4;
using VD = __m256d;

inline VD Set1(double x) noexcept { return _mm256_set1_pd(x); }
inline VD Ramp(int32_t k) noexcept {
  return _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
}
inline VD Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
inline void Store(double* p, VD x) noexcept { _mm256_storeu_pd(p, x); }
inline VD Add(VD a, VD b) noexcept { return _mm256_add_pd(a, b); }
inline VD Sub(VD a, VD b) noexcept { return _mm256_sub_pd(a, b); }
inline VD Mul(VD a, VD b) noexcept { return _mm256_mul_pd(a, b); }
inline VD Div(VD a, VD b) noexcept { return _mm256_div_pd(a, b); }
inline VD Sqrt(VD a) noexcept { return _mm256_sqrt_pd(a); }
inline VD Reverse(VD a) noexcept { return _mm256_permute4x64_pd(a, _MM_SHUFFLE(0, 1, 2, 3)); }
inline VD Negate(VD a) noexcept { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
inline int WithinLanes(VD x, VD limit) noexcept {
  return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(_mm256_setzero_pd(), x, _CMP_LE_OQ),
                                          _mm256_cmp_pd(x, limit, _CMP_LE_OQ)));
}
inline VD Atan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d4_u10avx(y, x); }
inline VD QuickAtan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d4_u35avx(y, x); }
// Lanes where x is NaN or lies within spread of a whole number.
inline int NearWholeLanes(VD x, VD spread) noexcept {
  const VD whole = _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const VD distance = _mm256_andnot_pd(Set1(-0.0), Sub(x, whole));
  return _mm256_movemask_pd(_mm256_cmp_pd(distance, spread, _CMP_NGT_UQ));
}
inline VD Sin(VD x) noexcept { return Sleef_cinz_sind4_u10avx(x); }
inline VD Cos(VD x) noexcept { return Sleef_cinz_cosd4_u10avx(x); }

// IsInsideSource and the truncations of SampleBilinear for four points.
// sx * 256 is exact, so its truncation holds x0 = trunc(sx) above its low
// 8 bits and fracX = trunc((sx - x0) * 256) in them; every sx that passes the
// range test is below 46340, so sx * 256 fits 32 bits. Points outside the
// source get the index of the zero padding and a row step of 0. Returns the
// range test of the lanes as a bit mask.
__attribute__((always_inline)) inline int PreparePoints(VD sx, VD sy, const SourceBounds& bounds,
                                                         BlockPoints& points, int n) noexcept {
  const VD zero = _mm256_setzero_pd();
  VD inside = _mm256_and_pd(_mm256_cmp_pd(zero, sx, _CMP_LE_OQ),
                            _mm256_cmp_pd(sx, Set1(bounds.lastColumn), _CMP_LE_OQ));
  inside = _mm256_and_pd(inside, _mm256_cmp_pd(zero, sy, _CMP_LE_OQ));
  inside = _mm256_and_pd(inside, _mm256_cmp_pd(sy, Set1(bounds.lastRow), _CMP_LE_OQ));
  // One 32-bit lane of the mask per point.
  const __m128i inside32 = _mm_castps_si128(_mm_shuffle_ps(
      _mm256_castps256_ps128(_mm256_castpd_ps(inside)), _mm256_extractf128_ps(_mm256_castpd_ps(inside), 1),
      _MM_SHUFFLE(2, 0, 2, 0)));
  const VD scale = Set1(256.0);
  const __m128i fixedX = _mm256_cvttpd_epi32(Mul(sx, scale));
  const __m128i fixedY = _mm256_cvttpd_epi32(Mul(sy, scale));
  const __m128i x0 = _mm_srai_epi32(fixedX, 8), y0 = _mm_srai_epi32(fixedY, 8);
  const __m128i width = _mm_set1_epi32(bounds.width);
  const __m128i index = _mm_blendv_epi8(_mm_set1_epi32(bounds.padding),
                                        _mm_add_epi32(_mm_mullo_epi32(y0, width), x0), inside32);
  const __m128i step = _mm_and_si128(
      _mm_and_si128(_mm_cmplt_epi32(y0, _mm_set1_epi32(bounds.height - 1)), width), inside32);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(points.index + n), index);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(points.step + n), step);
  const __m128i byte = _mm_set1_epi32(255);
  const __m128i fractions = _mm_packs_epi32(_mm_and_si128(fixedX, byte), _mm_and_si128(fixedY, byte));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(points.fracX + n), fractions);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(points.fracY + n), _mm_unpackhi_epi64(fractions, fractions));
  return _mm256_movemask_pd(inside);
}

}  // namespace

#include "polar/polar_maps_simd.inl"

}  // namespace avx2
}  // namespace narvolen
