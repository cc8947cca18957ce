#include "polar/polar_frame.h"

#include "polar/polar_math.h"

namespace narvolen {

PolarFrame MakePolarFrame(int32_t width, int32_t height, double frameFit) noexcept {
  // The squared diagonal is exact in 64 bits for any 32-bit sizes; for the
  // sizes a call accepts it fits 32 bits and converts to double exactly.
  const int64_t squaredDiagonal =
      static_cast<int64_t>(width) * width + static_cast<int64_t>(height) * height;
  const double diagonal = PolarSqrt(static_cast<double>(squaredDiagonal));
  const double half = diagonal * 0.5;
  const double baseRadius = half * (1 - frameFit);
  PolarFrame frame;
  frame.radiusX = frameFit * (width * 0.5) + baseRadius;
  frame.radiusY = frameFit * (height * 0.5) + baseRadius;
  frame.centerX = width * 0.5;
  frame.centerY = height * 0.5;
  return frame;
}

}  // namespace narvolen
