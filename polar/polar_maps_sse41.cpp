// Both maps two pixels at a time with SSE4.1 (this file alone is compiled
// with -msse4.1). polar_dispatch.cpp runs it only on CPUs that report SSE4.1.
#include <immintrin.h>
#include <sleef.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "polar/polar_frame.h"
#include "polar/polar_maps.h"
#include "polar/polar_maps_paths.h"
#include "polar/polar_math.h"
#include "polar/quick_angle_sse41.h"
#include "resample/pixel32.h"
#include "resample/weight_table.h"

namespace narvolen {
namespace sse41 {
namespace {

constexpr int kLanes = 2;
using VD = __m128d;

inline VD Set1(double x) noexcept { return _mm_set1_pd(x); }
inline VD Ramp(int32_t k) noexcept {
  return _mm_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 0, 0)));
}
inline VD Load(const double* p) noexcept { return _mm_loadu_pd(p); }
inline void Store(double* p, VD x) noexcept { _mm_storeu_pd(p, x); }
inline VD Add(VD a, VD b) noexcept { return _mm_add_pd(a, b); }
inline VD Sub(VD a, VD b) noexcept { return _mm_sub_pd(a, b); }
inline VD Mul(VD a, VD b) noexcept { return _mm_mul_pd(a, b); }
inline VD Div(VD a, VD b) noexcept { return _mm_div_pd(a, b); }
inline VD Sqrt(VD a) noexcept { return _mm_sqrt_pd(a); }
inline VD Reverse(VD a) noexcept { return _mm_shuffle_pd(a, a, 1); }
inline VD Negate(VD a) noexcept { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
inline int WithinLanes(VD x, VD limit) noexcept {
  return _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(_mm_setzero_pd(), x), _mm_cmple_pd(x, limit)));
}
inline VD Atan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d2_u10sse4(y, x); }
// Lanes where x is NaN or lies within spread of a whole number.
inline int NearWholeLanes(VD x, VD spread) noexcept {
  const VD whole = _mm_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const VD distance = _mm_andnot_pd(Set1(-0.0), Sub(x, whole));
  return _mm_movemask_pd(_mm_cmpngt_pd(distance, spread));
}
inline VD Sin(VD x) noexcept { return Sleef_cinz_sind2_u10sse4(x); }
inline VD Cos(VD x) noexcept { return Sleef_cinz_cosd2_u10sse4(x); }

// The range test of two points, as a bit mask and as one 32-bit lane per
// point (all ones inside), and sx * 256 and sy * 256 truncated, in lanes 0
// and 1.
__attribute__((always_inline)) inline int TestAndTruncate(VD sx, VD sy, const SourceBounds& bounds,
                                                           __m128i& inside32, __m128i& fixedX,
                                                           __m128i& fixedY) noexcept {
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
// The first two 32-bit or 16-bit lanes of v, stored at p.
inline void StoreLanes(int32_t* p, __m128i v) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline void StoreLanes(int16_t* p, __m128i v) noexcept {
  const int32_t low = _mm_cvtsi128_si32(v);
  std::memcpy(p, &low, sizeof low);
}

}  // namespace

#include "polar/polar_maps_simd.inl"

}  // namespace sse41
}  // namespace narvolen
