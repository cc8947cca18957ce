#include "polar/warp_driver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "polar/polar_frame.h"
#include "polar/quick_angle.h"
#include "resample/working_memory.h"

namespace narvolen {

namespace {

// Rows per band: fewer for very wide images, so the band's buffers stay
// within a few MiB whatever the width.
constexpr int32_t kBandPixels = 65536;
int32_t BandRows(int32_t width, int32_t height) noexcept {
  int32_t rows = kBandPixels / width;
  if (rows > kBandRows) rows = kBandRows;
  if (rows > height) rows = height;
  return rows < 1 ? 1 : rows;
}

// Zero words after a copy of the source: a one-pixel-wide image's pairs read
// one word past each pixel.
constexpr size_t kCopyPadding = 4;

bool Overlap(const uint8_t* a, const uint8_t* b, size_t bytes) noexcept {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

// Images up to this size are sampled where they lie. A larger one is copied
// even when the buffers are apart: its samples reach across more pages than
// the TLB holds, and the copy, on huge pages where the kernel grants them,
// was measured faster, copy included (at 2048 x 2048 and beyond: about 0.7
// of the time; at 1448 x 1448 and below the source itself was as fast or
// faster).
constexpr size_t kInPlaceReadBytes = size_t{8} << 20;

bool ReadsSourceInPlace(const uint8_t* source, const uint8_t* destination, int32_t width,
                        int32_t height) noexcept {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  return width >= 2 && bytes <= kInPlaceReadBytes && !Overlap(source, destination, bytes);
}

// The parts of one call's working block, in the order they lie in it.
struct WorkingBlock {
  BlockPoints* points;     // one block's sampler terms
  double* columnTerms[3];  // each column's terms, for the whole call
  double* columnD;         // conversion: one more column term
  double* rowTurn;         // conversion: the angle term of one row
  int32_t* exactColumns;   // conversion: one row's columns given the exact atan2
  double* sx;              // conversion: the source points of one band
  double* sy;
  size_t pointsBytes;      // of sx and of sy
  uint8_t* blockWords;     // a block's words when it is sampled down its columns
  uint8_t* copy;           // the source words when they are not read in place, else null
};

// Sets the parts' addresses from base on (all null when base is null) and
// returns the bytes they take, each part starting on a cache line.
size_t LayOut(char* base, WorkingBlock& parts, PolarMapKind map, int32_t width, int32_t height,
              bool copy) noexcept {
  size_t at = 0;
  auto take = [&](size_t bytes) {
    char* part = base == nullptr ? nullptr : base + at;
    at += (bytes + 63) / 64 * 64;
    return part;
  };
  const size_t columns = PaddedColumns(width);
  const bool conversion = map == PolarMapKind::kConversion;
  const int32_t bandRows = BandRows(width, height);
  parts.points = reinterpret_cast<BlockPoints*>(take(sizeof(BlockPoints)));
  for (double*& terms : parts.columnTerms) terms = reinterpret_cast<double*>(take(columns * sizeof(double)));
  parts.columnD = reinterpret_cast<double*>(take(conversion ? columns * sizeof(double) : 0));
  parts.rowTurn = reinterpret_cast<double*>(take(conversion ? columns * sizeof(double) : 0));
  parts.exactColumns = reinterpret_cast<int32_t*>(take(conversion ? columns * sizeof(int32_t) : 0));
  parts.pointsBytes = (conversion ? bandRows * columns : 0) * sizeof(double);
  parts.sx = reinterpret_cast<double*>(take(parts.pointsBytes));
  parts.sy = reinterpret_cast<double*>(take(parts.pointsBytes));
  parts.blockWords = reinterpret_cast<uint8_t*>(take(kBlockPoints * 4));
  parts.copy = reinterpret_cast<uint8_t*>(
      take(copy ? (static_cast<size_t>(width) * height + kCopyPadding) * 4 : 0));
  if (!copy) parts.copy = nullptr;
  return at;
}

// Asks for the source lines of a block's points before sampling them: the
// points of a large image reach across more lines than the caches hold, and
// the sampler, whose pixel loads wait on the index loads before them, would
// otherwise have only a few lines on their way at a time. Every other point
// of a row suffices, as neighbours mostly share their lines.
constexpr int kPrefetchStep = 2;
void PrefetchLines(const uint8_t* pixels, const BlockPoints& points, int rows, int count) noexcept {
  for (int r = 0; r < rows; ++r) {
    const int32_t* index = points.index + r * kBandColumns;
    const int32_t* below = points.below + r * kBandColumns;
    for (int n = 0; n < count; n += kPrefetchStep) {
      __builtin_prefetch(pixels + 4 * static_cast<size_t>(index[n]));
      __builtin_prefetch(pixels + 4 * static_cast<size_t>(below[n]));
    }
  }
}

// Samples a block of prepared points, rows by count, into the destination
// words from `out` on, whose rows are rowBytes apart. Nothing reads the
// destination (the source is apart from it or copied), so the words go
// straight there. Along a destination row the source point may move down
// the source while it moves across along a column, or the other way round;
// the block is sampled in the direction whose neighbouring points lie on
// fewer different source rows, so that consecutive samples share cache
// lines. The order changes no word. Down the columns, the words go first to
// a small block buffer with rows 256 bytes apart, then row by row to the
// destination: stored straight down a column of an image 1024 or 4096
// pixels wide, they would fall into the same few cache sets. A block with
// no point inside the source, common in the corners, is all zero words;
// any other block first asks for its source lines.
void SampleBlock(const PolarKernels& kernels, const uint8_t* pixels, const BlockPoints& points, int rows,
                 int count, bool anyInside, uint8_t* out, size_t rowBytes, uint8_t* blockWords) noexcept {
  const size_t bytes = static_cast<size_t>(count) * 4;
  if (!anyInside) {
    for (int r = 0; r < rows; ++r) std::memset(out + r * rowBytes, 0, bytes);
    return;
  }
  PrefetchLines(pixels, points, rows, count);
  const int32_t width = static_cast<int32_t>(rowBytes / 4);
  const int32_t firstRow = points.index[0] / width;
  const int32_t acrossRows = points.index[count - 1] / width - firstRow;
  const int32_t downRows = points.index[(rows - 1) * kBandColumns] / width - firstRow;
  const bool downFirst = static_cast<int64_t>(std::abs(acrossRows)) * (rows - 1) >
                         static_cast<int64_t>(std::abs(downRows)) * (count - 1);
  if (downFirst) {
    for (int n = 0; n < count; ++n) {
      kernels.sampleRun(pixels, points, n, kBandColumns, rows, blockWords + n * 4, kBandColumns * 4);
    }
    for (int r = 0; r < rows; ++r) std::memcpy(out + r * rowBytes, blockWords + r * kBandColumns * 4, bytes);
  } else {
    for (int r = 0; r < rows; ++r) {
      kernels.sampleRun(pixels, points, r * kBandColumns, 1, count, out + r * rowBytes, 4);
    }
  }
}

// The column terms for the whole call, then band by band the source points
// of its rows, then block by block their sampler terms and the samples.
void ConversionMap(const PolarKernels& kernels, const WorkingBlock& work, const uint8_t* pixels,
                   uint8_t* destination, int32_t width, int32_t height, double frameFit,
                   double amount) noexcept {
  const size_t columns = PaddedColumns(width);
  const int32_t bandRows = BandRows(width, height);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const PolarFrame frame = MakePolarFrame(width, height, frameFit);
  const double radiusX2 = frame.radiusX * frame.radiusX;
  const double radiusY2 = frame.radiusY * frame.radiusY;
  const double keep = 1 - amount;
  const PointBounds bounds = BoundsOf(width, height);
  double* columnRadius = work.columnTerms[0];
  double* columnThetaY = work.columnTerms[1];
  double* keepK = work.columnTerms[2];
  const double turnScale = (bounds.lastColumn * 0.5) * amount;
  for (size_t k = 0; k < columns; ++k) {
    const double dx = static_cast<int32_t>(k) - frame.centerX;
    columnRadius[k] = dx * dx / radiusX2;
    columnThetaY[k] = dx * frame.radiusY;
    keepK[k] = keep * static_cast<int32_t>(k);
    work.columnD[k] = turnScale + keepK[k];
  }
  const double spread = QuickSxSpread(frame.radiusX, frame.radiusY, bounds.lastColumn, amount, keep, width);
  const ConversionTerms terms{columnRadius, columnThetaY, keepK, work.columnD, work.rowTurn,
                              work.exactColumns, bounds.lastColumn, bounds.lastRow,
                              amount, turnScale, 256.0 * spread, width};
  BlockPoints& points = *work.points;
  for (int32_t j0 = 0; j0 < height; j0 += bandRows) {
    const int rows = height - j0 < bandRows ? height - j0 : bandRows;
    for (int row = 0; row < rows; ++row) {
      const int32_t j = j0 + row;
      const double dy = j - frame.centerY;
      const ConversionRowTerms rowTerms{dy * dy / radiusY2, dy * frame.radiusX, j * keep};
      kernels.conversionRow(terms, rowTerms, work.sx + row * columns, work.sy + row * columns);
    }
    for (int32_t start = 0; start < width; start += kBandColumns) {
      const int count = width - start < kBandColumns ? width - start : kBandColumns;
      bool inside = false;
      for (int row = 0; row < rows; ++row) {
        inside |= kernels.preparePoints(work.sx + row * columns + start, work.sy + row * columns + start,
                                        count, bounds, points, row * kBandColumns);
      }
      SampleBlock(kernels, pixels, points, rows, count, inside,
                  destination + j0 * rowBytes + static_cast<size_t>(start) * 4, rowBytes, work.blockWords);
    }
  }
}

// The angle terms of each column for the whole call, then block by block the
// source points, their sampler terms and the samples.
void InversionMap(const PolarKernels& kernels, const WorkingBlock& work, const uint8_t* pixels,
                  uint8_t* destination, int32_t width, int32_t height, double frameFit,
                  double amount) noexcept {
  const int32_t bandRows = BandRows(width, height);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const PolarFrame frame = MakePolarFrame(width, height, frameFit);
  const PointBounds bounds = BoundsOf(width, height);
  const double keep = 1 - amount;
  kernels.inversionColumns(bounds.lastColumn, keep, static_cast<int32_t>(PaddedColumns(width)),
                           work.columnTerms[0], work.columnTerms[1], work.columnTerms[2]);
  const InversionTerms terms{work.columnTerms[0], work.columnTerms[1], work.columnTerms[2],
                             frame.centerX, frame.centerY, amount};
  BlockPoints& points = *work.points;
  InversionRowTerms rowTerms[kBandRows];
  for (int32_t j0 = 0; j0 < height; j0 += bandRows) {
    const int rows = height - j0 < bandRows ? height - j0 : bandRows;
    for (int r = 0; r < rows; ++r) {
      const int32_t j = j0 + r;
      const double t = j / bounds.lastRow;  // 0 / 0 = NaN for a single row: all pixels become 0
      rowTerms[r] = {frame.radiusX * t, t * frame.radiusY, j * keep};
    }
    for (int32_t start = 0; start < width; start += kBandColumns) {
      const int count = width - start < kBandColumns ? width - start : kBandColumns;
      bool inside = false;
      for (int r = 0; r < rows; ++r) {
        inside |= kernels.inversionPoints(terms, rowTerms[r], start, count, bounds, points, r * kBandColumns);
      }
      SampleBlock(kernels, pixels, points, rows, count, inside,
                  destination + j0 * rowBytes + static_cast<size_t>(start) * 4, rowBytes, work.blockWords);
    }
  }
}

}  // namespace

size_t WarpWorkingBytes(PolarMapKind map, const uint8_t* source, const uint8_t* destination,
                        int32_t width, int32_t height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  WorkingBlock parts;
  return LayOut(nullptr, parts, map, width, height, !ReadsSourceInPlace(source, destination, width, height));
}

bool WarpWithKernels(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                     uint8_t* destination, int32_t width, int32_t height, double frameFit,
                     double amount) noexcept {
  if (width <= 0 || height <= 0) return true;
  const bool copy = !ReadsSourceInPlace(source, destination, width, height);
  WorkingBlock work;
  const size_t bytes = LayOut(nullptr, work, map, width, height, copy);
  char* block = static_cast<char*>(AllocateLargeWorkingMemory(bytes));
  if (block == nullptr) return false;
  LayOut(block, work, map, width, height, copy);
  new (work.points) BlockPoints();
  // Lanes past the last column are computed with the rest but never sampled;
  // zeroed so that no decision reads memory never written.
  std::memset(work.sx, 0, work.pointsBytes);
  std::memset(work.sy, 0, work.pointsBytes);
  if (map == PolarMapKind::kConversion) {
    std::memset(work.rowTurn, 0, PaddedColumns(width) * sizeof(double));
  }
  const uint8_t* pixels = source;
  if (copy) {
    const size_t imageBytes = static_cast<size_t>(width) * height * 4;
    std::memcpy(work.copy, source, imageBytes);
    std::memset(work.copy + imageBytes, 0, kCopyPadding * 4);
    pixels = work.copy;
  }
  if (map == PolarMapKind::kConversion) {
    ConversionMap(kernels, work, pixels, destination, width, height, frameFit, amount);
  } else {
    InversionMap(kernels, work, pixels, destination, width, height, frameFit, amount);
  }
  ReleaseWorkingMemory(block);
  return true;
}

}  // namespace narvolen
