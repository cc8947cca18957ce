// QuickHalfTurns (quick_angle.h) four lanes at a time. Only for files
// compiled with -mavx2; internal linkage, so no other object can pick it up.
#pragma once

#include <immintrin.h>

#include "polar/quick_angle.h"

namespace narvolen {
namespace avx2 {
namespace {

struct QuickAngleLanes {
  using VD = __m256d;
  static VD Set1(double x) noexcept { return _mm256_set1_pd(x); }
  static VD Add(VD x, VD y) noexcept { return _mm256_add_pd(x, y); }
  static VD Sub(VD x, VD y) noexcept { return _mm256_sub_pd(x, y); }
  static VD Mul(VD x, VD y) noexcept { return _mm256_mul_pd(x, y); }
  static VD Div(VD x, VD y) noexcept { return _mm256_div_pd(x, y); }
  static VD And(VD x, VD y) noexcept { return _mm256_and_pd(x, y); }
  static VD AndNot(VD m, VD x) noexcept { return _mm256_andnot_pd(m, x); }
  static VD Or(VD x, VD y) noexcept { return _mm256_or_pd(x, y); }
  static VD Xor(VD x, VD y) noexcept { return _mm256_xor_pd(x, y); }
  static VD Le(VD x, VD y) noexcept { return _mm256_cmp_pd(x, y, _CMP_LE_OQ); }
  static VD Lt(VD x, VD y) noexcept { return _mm256_cmp_pd(x, y, _CMP_LT_OQ); }
  static VD Blend(VD x, VD y, VD m) noexcept { return _mm256_blendv_pd(x, y, m); }
};

inline __m256d QuickHalfTurns(__m256d a, __m256d b) noexcept { return QuickHalfTurnsLanes<QuickAngleLanes>(a, b); }

}  // namespace
}  // namespace avx2
}  // namespace narvolen
