// The reference ellipse shared by both maps. (The kernels' range test of a
// source point is InsideSource, resample/prepare_points-inl.h.)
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

}  // namespace narvolen
