#include "polar/warp_driver.h"

#include <cstdint>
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

// The source is sampled where it lies unless the destination overlaps it
// (then a copy keeps the words that are still to be read) or the image is
// one pixel wide (its pairs read one word past each pixel: a copy has zero
// padding there). A large separate source on small pages was measured
// faster read in place than copied onto huge pages, copy included (3840 x
// 2160: 0.85 to 0.90 of the time; 4096 x 4096: 0.92 to 0.94).
bool ReadsSourceInPlace(const uint8_t* source, const uint8_t* destination, int32_t width,
                        int32_t height) noexcept {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  return width >= 2 && !Overlap(source, destination, bytes);
}

// The parts of one call's working block, in the order they lie in it.
struct WorkingBlock {
  BlockPoints* points;     // two blocks' sampler terms: one prepared, one sampled
  double* columnTerms[3];  // each column's terms, for the whole call
  double* columnD;         // conversion: one more column term
  double* rowTurn;         // conversion: the angle term of one row
  int32_t* exactColumns;   // conversion: one row's columns given the exact atan2
  double* sx;              // conversion: the source points of one band
  double* sy;
  size_t pointsBytes;      // of sx and of sy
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
  parts.points = reinterpret_cast<BlockPoints*>(take(2 * sizeof(BlockPoints)));
  for (double*& terms : parts.columnTerms) terms = reinterpret_cast<double*>(take(columns * sizeof(double)));
  parts.columnD = reinterpret_cast<double*>(take(conversion ? columns * sizeof(double) : 0));
  parts.rowTurn = reinterpret_cast<double*>(take(conversion ? columns * sizeof(double) : 0));
  parts.exactColumns = reinterpret_cast<int32_t*>(take(conversion ? columns * sizeof(int32_t) : 0));
  parts.pointsBytes = (conversion ? bandRows * columns : 0) * sizeof(double);
  parts.sx = reinterpret_cast<double*>(take(parts.pointsBytes));
  parts.sy = reinterpret_cast<double*>(take(parts.pointsBytes));
  parts.copy = reinterpret_cast<uint8_t*>(
      take(copy ? (static_cast<size_t>(width) * height + kCopyPadding) * 4 : 0));
  if (!copy) parts.copy = nullptr;
  return at;
}

// One prepared block, waiting to be sampled into the destination words from
// `out` on.
struct PreparedBlock {
  const BlockPoints* points;
  int rows;
  int count;
  bool anyInside;
  uint8_t* out;
};

// Asks for the source lines of one row of a prepared block's points while
// the block before it is sampled. A large image's points reach across more
// lines than the caches hold, at about 170 ns each from memory, and the row
// walk below leaves the sampler with few of them on their way at a time:
// without the requests it took 1.21 to 1.24 times as long for
// PolarInversion (1.12 to 1.14 for PolarConversion), at 1024 x 1024 as at
// 4096 x 4096. Asked for right before their own block, the lines came too
// late to help. Every fourth point of a row: neighbours mostly share their
// lines, and every point or every other one spent more on the requests
// than they saved (1.19 and 1.05 times the time of every fourth).
constexpr int kPrefetchStep = 4;
void RequestRow(const uint8_t* pixels, const PreparedBlock& block, int row) noexcept {
  const int32_t* index = block.points->index + row * kBandColumns;
  const int32_t* below = block.points->below + row * kBandColumns;
  for (int n = 0; n < block.count; n += kPrefetchStep) {
    __builtin_prefetch(pixels + 4 * static_cast<size_t>(index[n]));
    __builtin_prefetch(pixels + 4 * static_cast<size_t>(below[n]));
  }
}

// Samples a prepared block into the destination, whose rows are rowBytes
// apart, row by row, and before each row asks for the source lines of the
// same row of the next block, if any (the same requests counted out point
// by point across the rows took 1.01 to 1.10 times as long). Nothing reads
// the destination (the source is apart from it or copied), so the words go
// straight there. Along a block row the source points move to new lines at
// almost every step, so many misses are in flight at once; down a block
// column they mostly share their lines, and were measured slower even where
// the row runs down the source (the sides of the disc): 1.16 to 1.23 times
// the row walk's time for PolarInversion, up to 1.07 for PolarConversion. A
// block with no point inside the source, common in the corners, is all zero
// words. The next block never has more rows: only the last band may have
// fewer than the others.
void SampleBlock(const PolarKernels& kernels, const uint8_t* pixels, const PreparedBlock& block,
                 const PreparedBlock* next, size_t rowBytes) noexcept {
  const bool request = next != nullptr && next->anyInside;
  for (int r = 0; r < block.rows; ++r) {
    if (request && r < next->rows) RequestRow(pixels, *next, r);
    uint8_t* out = block.out + r * rowBytes;
    if (block.anyInside) {
      kernels.sampleRun(pixels, *block.points, r * kBandColumns, block.count, out);
    } else {
      std::memset(out, 0, static_cast<size_t>(block.count) * 4);
    }
  }
}

// Blocks are prepared one ahead of their sampling, into two alternating
// sets of terms, so that each block's source lines are asked for while the
// block before it is sampled.
class BlockPipeline {
 public:
  BlockPipeline(const PolarKernels& kernels, const uint8_t* pixels, BlockPoints* points, size_t rowBytes) noexcept
      : kernels_(kernels), pixels_(pixels), points_(points), rowBytes_(rowBytes) {}

  // The terms to prepare the next block in.
  BlockPoints& NextPoints() noexcept { return points_[next_]; }

  // The next block is prepared: samples the one before it.
  void Prepared(int rows, int count, bool anyInside, uint8_t* out) noexcept {
    const PreparedBlock block{&points_[next_], rows, count, anyInside, out};
    if (pending_) SampleBlock(kernels_, pixels_, waiting_, &block, rowBytes_);
    waiting_ = block;
    pending_ = true;
    next_ ^= 1;
  }

  void Finish() noexcept {
    if (pending_) SampleBlock(kernels_, pixels_, waiting_, nullptr, rowBytes_);
    pending_ = false;
  }

 private:
  const PolarKernels& kernels_;
  const uint8_t* pixels_;
  BlockPoints* points_;
  size_t rowBytes_;
  PreparedBlock waiting_{};
  bool pending_ = false;
  int next_ = 0;
};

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
  BlockPipeline blocks(kernels, pixels, work.points, rowBytes);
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
      BlockPoints& points = blocks.NextPoints();
      bool inside = false;
      for (int row = 0; row < rows; ++row) {
        inside |= kernels.preparePoints(work.sx + row * columns + start, work.sy + row * columns + start,
                                        count, bounds, points, row * kBandColumns);
      }
      blocks.Prepared(rows, count, inside, destination + j0 * rowBytes + static_cast<size_t>(start) * 4);
    }
  }
  blocks.Finish();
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
  BlockPipeline blocks(kernels, pixels, work.points, rowBytes);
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
      BlockPoints& points = blocks.NextPoints();
      bool inside = false;
      for (int r = 0; r < rows; ++r) {
        inside |= kernels.inversionPoints(terms, rowTerms[r], start, count, bounds, points, r * kBandColumns);
      }
      blocks.Prepared(rows, count, inside, destination + j0 * rowBytes + static_cast<size_t>(start) * 4);
    }
  }
  blocks.Finish();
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
  for (int k = 0; k < 2; ++k) new (work.points + k) BlockPoints();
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
