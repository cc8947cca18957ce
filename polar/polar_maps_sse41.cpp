// Both maps two pixels at a time with SSE4.1 (this file alone is compiled
// with -msse4.1). polar_dispatch.cpp runs it only on CPUs that report SSE4.1.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "polar/polar_frame.h"
#include "polar/polar_maps.h"
#include "polar/polar_maps_paths.h"
#include "polar/polar_math.h"
#include "resample/pixel32.h"
#include "resample/weight_table.h"

extern "C" {
__m128d Sleef_cinz_atan2d2_u10sse4(__m128d y, __m128d x);
__m128d Sleef_cinz_sind2_u10sse4(__m128d x);
__m128d Sleef_cinz_cosd2_u10sse4(__m128d x);
}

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
inline VD Atan2(VD y, VD x) noexcept { return Sleef_cinz_atan2d2_u10sse4(y, x); }
inline VD Sin(VD x) noexcept { return Sleef_cinz_sind2_u10sse4(x); }
inline VD Cos(VD x) noexcept { return Sleef_cinz_cosd2_u10sse4(x); }

// In polar_maps_simd.inl.
__attribute__((always_inline)) inline void PrepareWeights(__m128i fracX, __m128i fracY,
                                                  ChunkPoints& points, int n) noexcept;

// IsInsideSource and the truncations of SampleBilinear for two points.
// Lanes outside the source convert to garbage that nobody reads.
__attribute__((always_inline)) inline void PreparePoints(VD sx, VD sy, const SourceBounds& bounds, ChunkPoints& points,
                          int n) noexcept {
  const VD zero = _mm_setzero_pd();
  VD inside = _mm_and_pd(_mm_cmple_pd(zero, sx), _mm_cmple_pd(sx, Set1(bounds.lastColumn)));
  inside = _mm_and_pd(inside, _mm_cmple_pd(zero, sy));
  inside = _mm_and_pd(inside, _mm_cmple_pd(sy, Set1(bounds.lastRow)));
  const int mask = _mm_movemask_pd(inside);
  const __m128i x0 = _mm_cvttpd_epi32(sx);
  const __m128i y0 = _mm_cvttpd_epi32(sy);
  const VD scale = Set1(256.0);
  const __m128i fracX = _mm_cvttpd_epi32(Mul(Sub(sx, _mm_cvtepi32_pd(x0)), scale));
  const __m128i fracY = _mm_cvttpd_epi32(Mul(Sub(sy, _mm_cvtepi32_pd(y0)), scale));
  const __m128i width = _mm_set1_epi32(bounds.width);
  const __m128i index = _mm_add_epi32(_mm_mullo_epi32(y0, width), x0);
  const __m128i step = _mm_and_si128(_mm_cmplt_epi32(y0, _mm_set1_epi32(bounds.height - 1)), width);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(points.index + n), index);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(points.step + n), step);
  PrepareWeights(fracX, fracY, points, n);
  points.inside[n] = static_cast<uint8_t>(mask & 1);
  points.inside[n + 1] = static_cast<uint8_t>((mask >> 1) & 1);
}

}  // namespace

#include "polar/polar_maps_simd.inl"

}  // namespace sse41
}  // namespace narvolen
