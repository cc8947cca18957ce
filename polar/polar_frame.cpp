#include "polar/polar_frame.h"

#include "module/image_limits.h"
#include "polar/polar_math.h"

namespace narvolen {

PolarFrame MakePolarFrame(int32_t width, int32_t height, double frameFit) noexcept {
  // For the sizes a call accepts (PolarSizesFit) the squared diagonal fits
  // 32 bits and converts to double exactly.
  const double diagonal = PolarSqrt(static_cast<double>(SquaredDiagonal(width, height)));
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
