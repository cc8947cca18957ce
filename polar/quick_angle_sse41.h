// QuickHalfTurns (quick_angle.h) two lanes at a time. Only for files
// compiled with -msse4.1; internal linkage, so no other object can pick it up.
#pragma once

#include <immintrin.h>

#include "polar/quick_angle.h"

namespace narvolen {
namespace sse41 {
namespace {

// The same operations as the scalar QuickHalfTurns, so the same bits.
inline __m128d QuickHalfTurns(__m128d a, __m128d b) noexcept {
  const __m128d signBit = _mm_set1_pd(-0.0), t = _mm_set1_pd(kTanPiOver8);
  const __m128d ax = _mm_andnot_pd(signBit, a), bx = _mm_andnot_pd(signBit, b);
  const __m128d low = _mm_cmple_pd(ax, _mm_mul_pd(t, bx));
  const __m128d high = _mm_cmplt_pd(bx, _mm_mul_pd(t, ax));
  __m128d num = _mm_blendv_pd(_mm_sub_pd(ax, bx), bx, high);
  __m128d den = _mm_blendv_pd(_mm_add_pd(ax, bx), ax, high);
  num = _mm_blendv_pd(num, ax, low);
  den = _mm_blendv_pd(den, bx, low);
  const __m128d u = _mm_div_pd(num, den);
  const __m128d z = _mm_mul_pd(u, u);
  const double* c = kHalfTurnsCoefficients;
  __m128d q = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[5]), z), _mm_set1_pd(c[4]));
  q = _mm_add_pd(_mm_mul_pd(q, z), _mm_set1_pd(c[3]));
  q = _mm_add_pd(_mm_mul_pd(q, z), _mm_set1_pd(c[2]));
  q = _mm_add_pd(_mm_mul_pd(q, z), _mm_set1_pd(c[1]));
  q = _mm_add_pd(_mm_mul_pd(q, z), _mm_set1_pd(c[0]));
  const __m128d p = _mm_mul_pd(u, q);
  // base 1/4, 1/2 or 0 by sector; 1 - base where b's sign bit is set.
  __m128d base = _mm_andnot_pd(low, _mm_blendv_pd(_mm_set1_pd(0.25), _mm_set1_pd(0.5), high));
  base = _mm_blendv_pd(base, _mm_sub_pd(_mm_set1_pd(1.0), base), b);
  const __m128d negate = _mm_and_pd(_mm_xor_pd(high, b), signBit);
  const __m128d magnitude = _mm_add_pd(base, _mm_xor_pd(p, negate));
  return _mm_or_pd(magnitude, _mm_and_pd(a, signBit));
}

}  // namespace
}  // namespace sse41
}  // namespace narvolen
