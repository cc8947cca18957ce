// Plain scalar transcription of both maps: every expression keeps its
// grouping, since a changed rounding can move a point across a bound. Every
// path of the library is checked word for word against this code.
#include "reference/polar_maps_reference.h"

#include "reference/pixel32.h"
#include "reference/reference_frame.h"
#include "reference/sampler.h"

namespace narvolen {

namespace {

using reference::Atan2;
using reference::Cos;
using reference::Frame;
using reference::IsInsideSource;
using reference::kPi;
using reference::Sin;
using reference::Sqrt;

// The weight table must be built before this runs. The range test comes first because
// SampleBilinear indexes the planes unchecked; a point outside, or with a NaN coordinate, gives
// the word 0.
void WriteSample(const ChannelPlanes& planes, uint8_t* destination, int32_t n, int32_t width,
                 int32_t height, double sx, double sy) noexcept {
  const Pixel32 word =
      IsInsideSource(sx, sy, width, height) ? SampleBilinear(planes, width, height, sx, sy) : 0;
  StorePixel(destination, n, word);
}

// The source point of every destination word n of each map, in ascending
// order: visit(n, sx, sy).
template <class Visit>
void ConversionPoints(int32_t width, int32_t height, double frameFit, double amount, Visit visit) noexcept {
  const Frame frame = reference::MakeFrame(width, height, frameFit);
  for (int32_t j = 0; j < height; ++j) {
    const double dy = j - frame.centerY;
    const double radiusX2 = frame.radiusX * frame.radiusX;
    const double radiusY2 = frame.radiusY * frame.radiusY;
    // Weight of the pixel's own position: at amount 1 it drops out, at amount 0 a finite mapped
    // point does.
    const double keep = 1 - amount;
    const double rowBlend = j * keep;
    const double lastRow = static_cast<double>(height - 1);
    const double lastColumn = static_cast<double>(width - 1);
    for (int32_t k = 0; k < width; ++k) {
      const double dx = k - frame.centerX;
      // Radius in units of the semi-axes, 1 on the ellipse itself. A semi-axis of 0 makes r
      // infinite or NaN, so sy fails the range test.
      const double r = Sqrt(dy * dy / radiusY2 + dx * dx / radiusX2);
      // With dx as first argument, angle 0 points straight down. Scaling each offset by the other
      // semi-axis compares dx / radiusX with dy / radiusY without dividing.
      const double theta = Atan2(dx * frame.radiusY, dy * frame.radiusX);
      // Angles -pi to pi span columns 0 to width - 1. For 4 x 4 with frameFit and amount 1, pixel
      // (2, 3) has r 0.5 and theta 0 and samples (1.5, 1.5).
      const double sx = (((theta / kPi + 1) * lastColumn) * 0.5) * amount + keep * k;
      const double sy = (lastRow * r) * amount + rowBlend;
      visit(j * width + k, sx, sy);
    }
  }
}

template <class Visit>
void InversionPoints(int32_t width, int32_t height, double frameFit, double amount, Visit visit) noexcept {
  const Frame frame = reference::MakeFrame(width, height, frameFit);
  for (int32_t j = 0; j < height; ++j) {
    const double lastRow = static_cast<double>(height - 1);
    const double t = j / lastRow;  // 0 / 0 = NaN for a single row: all pixels become 0
    const double radiusXt = frame.radiusX * t;
    const double tRadiusY = t * frame.radiusY;
    const double keep = 1 - amount;
    const double rowBlend = j * keep;
    const double lastColumn = static_cast<double>(width - 1);
    for (int32_t k = 0; k < width; ++k) {
      // Runs from -pi in the first column to pi in the last. A single column gives 0 / 0 = NaN, so
      // its words all become 0.
      const double phi = ((static_cast<double>(k + k) / lastColumn) - 1) * kPi;
      const double sx = ((Sin(phi) * radiusXt) + frame.centerX) * amount + keep * k;
      // For 5 x 5 with frameFit and amount 1, pixel (2, 2) has t 0.5 and phi 0 and samples (2.5,
      // 3.75); pixel (2, 4) gets sy 5, beyond the last row 4, and becomes 0.
      const double sy = ((Cos(phi) * tRadiusY) + frame.centerY) * amount + rowBlend;
      visit(j * width + k, sx, sy);
    }
  }
}

}  // namespace

void PolarConversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                 int32_t width, int32_t height, double frameFit,
                                 double amount) noexcept {
  if (height <= 0 || width <= 0) return;
  ConversionPoints(width, height, frameFit, amount, [&](int32_t n, double sx, double sy) {
    WriteSample(planes, destination, n, width, height, sx, sy);
  });
}

void PolarInversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                int32_t width, int32_t height, double frameFit,
                                double amount) noexcept {
  if (height <= 0 || width <= 0) return;
  InversionPoints(width, height, frameFit, amount, [&](int32_t n, double sx, double sy) {
    WriteSample(planes, destination, n, width, height, sx, sy);
  });
}

// Runs the same point generators as the two maps, but with a visitor that keeps the coordinates
// instead of sampling, so it needs neither planes nor weight table.
void PolarMapPointsReference(bool conversion, int32_t width, int32_t height, double frameFit,
                             double amount, double* sx, double* sy) noexcept {
  if (height <= 0 || width <= 0) return;
  auto store = [&](int32_t n, double x, double y) {
    sx[n] = x;
    sy[n] = y;
  };
  if (conversion) {
    ConversionPoints(width, height, frameFit, amount, store);
  } else {
    InversionPoints(width, height, frameFit, amount, store);
  }
}

}  // namespace narvolen
