// The kernels of both maps and the plain data they pass around. The map
// driver (warp_driver.cpp, compiled once for any CPU) walks the destination
// in bands and blocks and hands each step to a kernel from a PolarKernels
// table. Every kernel is written once over Highway and compiled for each
// instruction set of the build (polar_maps.cpp lists them); the portable
// target is generated from the same source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/block_points.h"

namespace narvolen {

// PolarConversionMap's terms for a whole call.
struct ConversionTerms {
  const double* columnRadius;  // dx * dx / radiusX^2 of each column
  const double* columnThetaY;  // dx * radiusY
  const double* keepK;         // (1 - amount) * k
  const double* columnD;       // C + (1 - amount) * k: see conversion_rows.cpp
  double lastColumn;
  double lastRow;
  double amount;
  double turnScale;            // C = (lastColumn * 0.5) * amount
  double gridSpread;           // 256 * QuickSxSpread
  int32_t width;
};

// ... and for one destination row j.
struct ConversionRowTerms {
  double rowRadius;  // dy * dy / radiusY^2
  double thetaX;     // dy * radiusX
  double rowBlend;   // j * (1 - amount)
};

// Memory the conversion kernel writes while it computes one row, each with
// room for PaddedColumns(width) entries; what it holds between rows means
// nothing.
struct ConversionScratch {
  double* rowTurn;        // the angle term of each column
  double* mirrorTurn;     // ... of the mirror row's
  int32_t* exactColumns;  // the columns whose sx the exact atan2 gives
};

// Where the kernel stores the source points of a row and of its mirror row,
// each array with room for PaddedColumns(width) entries.
struct ConversionRowPoints {
  double* sxRow;
  double* syRow;
  double* sxMirror;  // unused without a mirror row
  double* syMirror;
};

// PolarInversionMap's terms for a whole call.
struct InversionTerms {
  const double* sinPhi;  // sin and cos of each column's angle
  const double* cosPhi;
  const double* keepK;   // (1 - amount) * k
  double centerX;
  double centerY;
  double amount;
};

struct InversionRowTerms {
  double radiusXt;  // radiusX * t
  double tRadiusY;  // t * radiusY
  double rowBlend;  // j * (1 - amount)
};

// The source points (sx, sy) of one whole destination row and, when mirror
// is not null, of its mirror row height - j (whose terms those are; dy of
// the one is minus dy of the other).
using ConversionRowKernel = void (*)(const ConversionTerms& terms, const ConversionRowTerms& row,
                                     const ConversionRowTerms* mirror, const ConversionScratch& scratch,
                                     ConversionRowPoints points) noexcept;

// sin(phi), cos(phi) and (1 - amount) * k of columns 0 to count - 1, count a
// multiple of kPointStep.
using InversionColumnsKernel = void (*)(double lastColumn, double keep, int32_t count,
                                        double* sinPhi, double* cosPhi, double* keepK) noexcept;

// The range test and the sampler terms of count points from entry `first`
// of `points` on; true when any point is inside. A kernel may prepare points
// up to the next multiple of kPointStep past count (the row arrays and a
// block row have room for them).
using PreparePointsKernel = bool (*)(const double* sx, const double* sy, int32_t count,
                                     const PointBounds& bounds, BlockPoints& points,
                                     int32_t first) noexcept;

// The source points of columns start to start + count - 1 of one row,
// prepared as PreparePoints does.
using InversionPointsKernel = bool (*)(const InversionTerms& terms, const InversionRowTerms& row,
                                       int32_t start, int32_t count, const PointBounds& bounds,
                                       BlockPoints& points, int32_t first) noexcept;

// Samples count prepared points, entries first, first + 1, ... into
// consecutive words from out on.
using SampleRunKernel = void (*)(const uint8_t* pixels, const BlockPoints& points, int32_t first,
                                 int32_t count, uint8_t* out) noexcept;

struct PolarKernels {
  ConversionRowKernel conversionRows;
  InversionColumnsKernel inversionColumns;
  InversionPointsKernel inversionPoints;
  PreparePointsKernel preparePoints;
  SampleRunKernel sampleRun;
  // Whether a source whose rows alias in the caches is read through a copy
  // with padded rows (warp_driver.cpp). The portable path spends so long on
  // each pixel that the misses of aliasing rows hide behind its arithmetic,
  // and the copy only costs it.
  bool padsAliasingRows;
};

}  // namespace narvolen
