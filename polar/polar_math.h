// The maths behind both maps. The square root is the hardware's, correctly
// rounded everywhere. atan2, sine and cosine come from SLEEF's deterministic
// 1-ulp functions, which return the same bits on every CPU (and so do their
// SSE/AVX/AVX-512 siblings); the platform libm picks CPU-dependent code paths
// whose last bits differ, which would move pixels from one machine to the next.
#pragma once

#include <sleef.h>

#include <cmath>

namespace narvolen {

constexpr double kPi = 3.141592653589793;

inline double PolarSqrt(double x) noexcept { return std::sqrt(x); }
inline double PolarAtan2(double y, double x) noexcept { return Sleef_cinz_atan2d1_u10purec(y, x); }
inline double PolarSin(double x) noexcept { return Sleef_cinz_sind1_u10purec(x); }
inline double PolarCos(double x) noexcept { return Sleef_cinz_cosd1_u10purec(x); }

}  // namespace narvolen
