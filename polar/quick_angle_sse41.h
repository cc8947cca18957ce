// QuickHalfTurns (quick_angle.h) two lanes at a time. Only for files
// compiled with -msse4.1; internal linkage, so no other object can pick it up.
#pragma once

#include <immintrin.h>

#include "polar/quick_angle.h"

namespace narvolen {
namespace sse41 {
namespace {

struct QuickAngleLanes {
  using VD = __m128d;
  static VD Set1(double x) noexcept { return _mm_set1_pd(x); }
  static VD Add(VD x, VD y) noexcept { return _mm_add_pd(x, y); }
  static VD Sub(VD x, VD y) noexcept { return _mm_sub_pd(x, y); }
  static VD Mul(VD x, VD y) noexcept { return _mm_mul_pd(x, y); }
  static VD Div(VD x, VD y) noexcept { return _mm_div_pd(x, y); }
  static VD And(VD x, VD y) noexcept { return _mm_and_pd(x, y); }
  static VD AndNot(VD m, VD x) noexcept { return _mm_andnot_pd(m, x); }
  static VD Or(VD x, VD y) noexcept { return _mm_or_pd(x, y); }
  static VD Xor(VD x, VD y) noexcept { return _mm_xor_pd(x, y); }
  static VD Le(VD x, VD y) noexcept { return _mm_cmple_pd(x, y); }
  static VD Lt(VD x, VD y) noexcept { return _mm_cmplt_pd(x, y); }
  static VD Blend(VD x, VD y, VD m) noexcept { return _mm_blendv_pd(x, y, m); }
};

inline __m128d QuickHalfTurns(__m128d a, __m128d b) noexcept { return QuickHalfTurnsLanes<QuickAngleLanes>(a, b); }

}  // namespace
}  // namespace sse41
}  // namespace narvolen
