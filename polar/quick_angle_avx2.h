// QuickHalfTurns (quick_angle.h) four lanes at a time. Only for files
// compiled with -mavx2; internal linkage, so no other object can pick it up.
#pragma once

#include <immintrin.h>

#include "polar/quick_angle.h"

namespace narvolen {
namespace avx2 {
namespace {

// The same operations as the scalar QuickHalfTurns, so the same bits.
inline __m256d QuickHalfTurns(__m256d a, __m256d b) noexcept {
  const __m256d signBit = _mm256_set1_pd(-0.0), t = _mm256_set1_pd(kTanPiOver8);
  const __m256d ax = _mm256_andnot_pd(signBit, a), bx = _mm256_andnot_pd(signBit, b);
  const __m256d low = _mm256_cmp_pd(ax, _mm256_mul_pd(t, bx), _CMP_LE_OQ);
  const __m256d high = _mm256_cmp_pd(bx, _mm256_mul_pd(t, ax), _CMP_LT_OQ);
  __m256d num = _mm256_blendv_pd(_mm256_sub_pd(ax, bx), bx, high);
  __m256d den = _mm256_blendv_pd(_mm256_add_pd(ax, bx), ax, high);
  num = _mm256_blendv_pd(num, ax, low);
  den = _mm256_blendv_pd(den, bx, low);
  const __m256d u = _mm256_div_pd(num, den);
  const __m256d z = _mm256_mul_pd(u, u);
  const double* c = kHalfTurnsCoefficients;
  __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(c[5]), z), _mm256_set1_pd(c[4]));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(c[3]));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(c[2]));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(c[1]));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), _mm256_set1_pd(c[0]));
  const __m256d p = _mm256_mul_pd(u, q);
  // base 1/4, 1/2 or 0 by sector; 1 - base where b's sign bit is set.
  __m256d base = _mm256_andnot_pd(low, _mm256_blendv_pd(_mm256_set1_pd(0.25), _mm256_set1_pd(0.5), high));
  base = _mm256_blendv_pd(base, _mm256_sub_pd(_mm256_set1_pd(1.0), base), b);
  const __m256d negate = _mm256_and_pd(_mm256_xor_pd(high, b), signBit);
  const __m256d magnitude = _mm256_add_pd(base, _mm256_xor_pd(p, negate));
  return _mm256_or_pd(magnitude, _mm256_and_pd(a, signBit));
}

}  // namespace
}  // namespace avx2
}  // namespace narvolen
