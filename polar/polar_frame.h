// The reference ellipse shared by both maps, and the range test of a source point.
#pragma once

#include <cstdint>

namespace narvolen {

// Centre at (width / 2, height / 2), half a pixel right of and below the middle
// of the pixel grid; semi-axes between the circle through the frame's corners
// (frameFit 0) and the ellipse inscribed in the frame (frameFit 1).
struct PolarFrame {
  double centerX;
  double centerY;
  double radiusX;
  double radiusY;
};

PolarFrame MakePolarFrame(int32_t width, int32_t height, double frameFit) noexcept;

// Inclusive on every bound; NaN and infinite coordinates are outside.
inline bool IsInsideSource(double sx, double sy, int32_t width, int32_t height) noexcept {
  return 0 <= sx && sx <= static_cast<double>(width - 1) && 0 <= sy &&
         sy <= static_cast<double>(height - 1);
}

}  // namespace narvolen
