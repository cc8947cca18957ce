// The reference's own frame, range test and maths, written out apart from
// the library's (polar/polar_frame.h, polar/polar_math.h) so that a fault
// there cannot hide in the words the tests expect.
#pragma once

#include <sleef.h>

#include <cmath>
#include <cstdint>

namespace narvolen::reference {

constexpr double kPi = 3.141592653589793;

// The square root is the hardware's, correctly rounded; atan2, sine and
// cosine are SLEEF's deterministic 1-ulp functions, the same bits on every
// CPU.
inline double Sqrt(double x) noexcept { return std::sqrt(x); }
inline double Atan2(double y, double x) noexcept { return Sleef_cinz_atan2d1_u10purec(y, x); }
inline double Sin(double x) noexcept { return Sleef_cinz_sind1_u10purec(x); }
inline double Cos(double x) noexcept { return Sleef_cinz_cosd1_u10purec(x); }

// Centre at (width / 2, height / 2); semi-axes between half the diagonal
// (frameFit 0) and half the frame's sides (frameFit 1).
struct Frame {
  double centerX;
  double centerY;
  double radiusX;
  double radiusY;
};

inline Frame MakeFrame(int32_t width, int32_t height, double frameFit) noexcept {
  // w^2 + h^2 is exact in 64 bits, and converts exactly for every size a
  // call accepts.
  const double halfDiagonal = Sqrt(static_cast<double>(int64_t{width} * width + int64_t{height} * height)) * 0.5;
  return {width * 0.5, height * 0.5, frameFit * (width * 0.5) + halfDiagonal * (1 - frameFit),
          frameFit * (height * 0.5) + halfDiagonal * (1 - frameFit)};
}

// Inclusive on every bound; NaN and infinite coordinates are outside.
inline bool IsInsideSource(double sx, double sy, int32_t width, int32_t height) noexcept {
  return 0 <= sx && sx <= static_cast<double>(width - 1) && 0 <= sy &&
         sy <= static_cast<double>(height - 1);
}

}  // namespace narvolen::reference
