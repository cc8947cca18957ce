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
#include "polar/quick_angle_avx2.h"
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
// Lanes where x is NaN or lies within spread of a whole number.
inline int NearWholeLanes(VD x, VD spread) noexcept {
  const VD whole = _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const VD distance = _mm256_andnot_pd(Set1(-0.0), Sub(x, whole));
  return _mm256_movemask_pd(_mm256_cmp_pd(distance, spread, _CMP_NGT_UQ));
}
inline VD Sin(VD x) noexcept { return Sleef_cinz_sind4_u10avx(x); }
inline VD Cos(VD x) noexcept { return Sleef_cinz_cosd4_u10avx(x); }

// The range test of four points, as a bit mask and as one 32-bit lane per
// point (all ones inside), and sx * 256 and sy * 256 truncated.
__attribute__((always_inline)) inline int TestAndTruncate(VD sx, VD sy, const SourceBounds& bounds,
                                                           __m128i& inside32, __m128i& fixedX,
                                                           __m128i& fixedY) noexcept {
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
// The first four 32-bit or 16-bit lanes of v, stored at p.
inline void StoreLanes(int32_t* p, __m128i v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void StoreLanes(int16_t* p, __m128i v) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

#include "polar/polar_maps_simd.inl"

}  // namespace avx2
}  // namespace narvolen
