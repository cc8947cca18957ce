#include "polar/warp_driver.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <hwy/cache_control.h>

#include "module/image_limits.h"
#include "polar/polar_frame.h"
#include "polar/quick_angle.h"
#include "polar/working_memory.h"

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

// The conversion walks a band of upper rows and then the band of their
// mirror rows, computed with them. Both take BandRows rows where their
// points (16 bytes a point) stay within a quarter byte per pixel of the
// image, else half as many, so that small images keep the memory of one
// band; taller blocks leave the line requests more time ahead of the
// samples.
int32_t MirroredBandRows(int32_t width, int32_t height) noexcept {
  const int32_t rows = BandRows(width, height);
  const int64_t bandBytes = int64_t{2} * rows * static_cast<int64_t>(PaddedColumns(width)) * 16;
  if (bandBytes * 4 <= int64_t{width} * height) return rows;
  return rows > 1 ? rows / 2 : 1;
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
// padding there). Even a large source is read in place, on whatever pages
// it has: a copy onto huge pages would save TLB misses, but only at the cost
// of a whole pass over the source, and that pass is the larger (the figures
// are in docs/performance.md).
bool ReadsSourceInPlace(const uint8_t* source, const uint8_t* destination, int32_t width,
                        int32_t height) noexcept {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  return width >= 2 && !Overlap(source, destination, bytes);
}

// Rows a power of two of at least 4 KiB apart put the same column of every
// row into the same cache sets, and the 2 x 2 samples of a block reach many
// rows, so they evict one another. Such a source is read through a copy
// whose rows are one cache line longer, made in one pass. PolarConversion's
// samples cross the rows wherever the disc's radius runs down the source;
// PolarInversion's run along its circles, mostly along the rows, and its
// copy pays only while the source stays in the caches. Only the paths whose
// kernels say so take the copy (PolarKernels::padsAliasingRows). Neither map
// copies more than kPaddedConversionPixels: a copy that large is fresh
// working memory in most calls, and its page faults cost more than the
// padded rows gain (the figures are in docs/performance.md).
constexpr int32_t kAliasingWords = 1024;
constexpr int32_t kPitchPadding = 16;
constexpr int64_t kPaddedConversionPixels = int64_t{1} << 22;
constexpr int64_t kPaddedInversionPixels = int64_t{1} << 20;
int32_t SourcePitch(const PolarKernels& kernels, PolarMapKind map, int32_t width, int32_t height) noexcept {
  const bool aliasing = kernels.padsAliasingRows && width >= kAliasingWords && (width & (width - 1)) == 0;
  const int64_t limit = map == PolarMapKind::kConversion ? kPaddedConversionPixels : kPaddedInversionPixels;
  return aliasing && int64_t{width} * height <= limit ? width + kPitchPadding : width;
}

// How one call reads its source: rows pitch words apart, through a copy or
// where the source lies.
struct SourceReading {
  int32_t pitch;
  bool copy;
};
SourceReading ReadingOf(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                        const uint8_t* destination, int32_t width, int32_t height) noexcept {
  const int32_t pitch = SourcePitch(kernels, map, width, height);
  return {pitch, pitch != width || !ReadsSourceInPlace(source, destination, width, height)};
}

// Each map's column terms, for the whole call, and the conversion's
// per-band and per-row memory. Only the running map's parts are laid out;
// the other map's stay null. The column terms are the arrays of
// ConversionTerms and InversionTerms (polar_kernels.h), each
// PaddedColumns(width) long, one after the other in that order.
constexpr int kConversionColumnArrays = 4;
constexpr int kInversionColumnArrays = 3;
struct ConversionWork {
  double* columns;            // columnRadius, columnThetaY, keepK, columnD
  ConversionScratch scratch;
  double* sx;                 // the source points of one band, row by row
  double* sy;
  double* mirrorSx;           // ... and of its mirror band
  double* mirrorSy;
  size_t pointsBytes;         // of each of the four
};
struct InversionWork {
  double* columns;  // sinPhi, cosPhi, keepK
};

// The parts of one call's working block, in the order they lie in it.
struct WorkingBlock {
  BlockPoints* points;  // two blocks' sampler terms: one prepared, one sampled
  ConversionWork conversion;
  InversionWork inversion;
  uint8_t* copy;        // the source words when they are not read in place, else null; rows pitch apart
};

// Sets the parts' addresses from base on (all null when base is null) and
// returns the bytes they take, each part starting on a cache line.
size_t LayOut(char* base, WorkingBlock& parts, PolarMapKind map, int32_t width, int32_t height,
              bool copy, int32_t pitch) noexcept {
  size_t at = 0;
  auto take = [&](size_t bytes) {
    char* part = base == nullptr ? nullptr : base + at;
    at += (bytes + 63) / 64 * 64;
    return part;
  };
  auto takeDoubles = [&](size_t count) { return reinterpret_cast<double*>(take(count * sizeof(double))); };
  const size_t columns = PaddedColumns(width);
  parts = WorkingBlock{};
  parts.points = reinterpret_cast<BlockPoints*>(take(2 * sizeof(BlockPoints)));
  if (map == PolarMapKind::kConversion) {
    ConversionWork& c = parts.conversion;
    c.columns = takeDoubles(kConversionColumnArrays * columns);
    c.scratch.rowTurn = takeDoubles(columns);
    c.scratch.mirrorTurn = takeDoubles(columns);
    c.scratch.exactColumns = reinterpret_cast<int32_t*>(take(columns * sizeof(int32_t)));
    c.pointsBytes = MirroredBandRows(width, height) * columns * sizeof(double);
    c.sx = reinterpret_cast<double*>(take(c.pointsBytes));
    c.sy = reinterpret_cast<double*>(take(c.pointsBytes));
    c.mirrorSx = reinterpret_cast<double*>(take(c.pointsBytes));
    c.mirrorSy = reinterpret_cast<double*>(take(c.pointsBytes));
  } else {
    parts.inversion.columns = takeDoubles(kInversionColumnArrays * columns);
  }
  parts.copy = reinterpret_cast<uint8_t*>(
      take(copy ? (static_cast<size_t>(pitch) * height + kCopyPadding) * 4 : 0));
  if (!copy) parts.copy = nullptr;
  return at;
}

// The words the samples read: the source where it lies when copy is null,
// else its copy, made here, with rows pitch words apart and kCopyPadding
// zero words after the last.
const uint8_t* SourceToSample(const uint8_t* source, uint8_t* copy, int32_t width, int32_t height,
                              int32_t pitch) noexcept {
  if (copy == nullptr) return source;
  const size_t rowBytes = static_cast<size_t>(width) * 4, pitchBytes = static_cast<size_t>(pitch) * 4;
  if (pitch == width) {
    std::memcpy(copy, source, rowBytes * height);
  } else {
    for (int32_t j = 0; j < height; ++j) std::memcpy(copy + j * pitchBytes, source + j * rowBytes, rowBytes);
  }
  std::memset(copy + pitchBytes * height, 0, kCopyPadding * 4);
  return copy;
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
// lines than the caches hold, and the sampler alone keeps few misses in
// flight; lines asked for right before their own block come too late.
// Every fourth point of a row: neighbours mostly share their lines, so
// requests for more points cost more than they save.
// Always inlined: GCC finds that a function of nothing but prefetches has
// no effect, and drops its calls.
constexpr int kPrefetchStep = 4;
HWY_INLINE void RequestRow(const uint8_t* pixels, const PreparedBlock& block, int row) noexcept {
  const int32_t* index = block.points->index + row * kBandColumns;
  const int32_t* below = block.points->below + row * kBandColumns;
  for (int n = 0; n < block.count; n += kPrefetchStep) {
    hwy::Prefetch(pixels + 4 * static_cast<size_t>(index[n]));
    hwy::Prefetch(pixels + 4 * static_cast<size_t>(below[n]));
  }
}

// Samples a prepared block into the destination, whose rows are rowBytes
// apart, row by row, and before each row asks for the source lines of the
// same row of the next block, if any, so that the requests spread over the
// block's sampling. Nothing reads the destination (the source is apart from
// it or copied), so the words go straight there. Along a block row the
// source points move to new lines at almost every step, so many misses are
// in flight at once; down a block column they mostly share their lines and
// leave few in flight, even where the row runs down the source (the sides
// of the disc). A block with no point inside the source, common in the
// corners, is all zero words. The next block may have more rows (the
// conversion's first mirror band has one row fewer than the band after it):
// their requests follow the block's last row.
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
  if (request) {
    for (int r = block.rows; r < next->rows; ++r) RequestRow(pixels, *next, r);
  }
}

// The source lines are asked for only when the source is larger than this:
// a smaller one stays in the caches from block to block (in the L2 of
// current CPUs), where the requests only cost.
constexpr size_t kRequestSourceBytes = size_t{2} << 20;

// Blocks are prepared one ahead of their sampling, into two alternating
// sets of terms, so that each block's source lines can be asked for while
// the block before it is sampled.
class BlockPipeline {
 public:
  BlockPipeline(const PolarKernels& kernels, const uint8_t* pixels, BlockPoints* points, size_t rowBytes,
                bool requestLines) noexcept
      : kernels_(kernels), pixels_(pixels), points_(points), rowBytes_(rowBytes), requestLines_(requestLines) {}

  // The terms to prepare the next block in.
  BlockPoints& NextPoints() noexcept { return points_[next_]; }

  // The next block is prepared: samples the one before it.
  void Prepared(int rows, int count, bool anyInside, uint8_t* out) noexcept {
    const PreparedBlock block{&points_[next_], rows, count, anyInside, out};
    if (pending_) SampleBlock(kernels_, pixels_, waiting_, requestLines_ ? &block : nullptr, rowBytes_);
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
  bool requestLines_;
  PreparedBlock waiting_{};
  bool pending_ = false;
  int next_ = 0;
};

// The one walk of both maps: band by band, in the order the map gives, the
// map's terms of the band's rows; then block by block, for each row of the
// block, the map prepares the sampler terms of its points, and the pipeline
// samples the block. Map supplies both steps:
//   bool NextBand(int32_t& j0, int& rows): the next band is rows j0 to
//     j0 + rows - 1 (at most BandRows), its terms ready; false after the last;
//   bool PrepareRow(int row, int32_t start, int count, BlockPoints& points, int32_t first):
//     the points of columns start to start + count - 1 of the band's row
//     `row`, into entries first to first + count - 1; true when any is inside.
template <class Map>
void WalkBands(Map& map, const PolarKernels& kernels, const uint8_t* pixels, BlockPoints* points,
               uint8_t* destination, int32_t width, int32_t height) noexcept {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  BlockPipeline blocks(kernels, pixels, points, rowBytes, rowBytes * height > kRequestSourceBytes);
  int32_t j0 = 0;
  int rows = 0;
  while (map.NextBand(j0, rows)) {
    for (int32_t start = 0; start < width; start += kBandColumns) {
      const int count = width - start < kBandColumns ? width - start : kBandColumns;
      BlockPoints& block = blocks.NextPoints();
      bool inside = false;
      for (int row = 0; row < rows; ++row) {
        inside |= map.PrepareRow(row, start, count, block, row * kBandColumns);
      }
      blocks.Prepared(rows, count, inside, destination + j0 * rowBytes + static_cast<size_t>(start) * 4);
    }
  }
  blocks.Finish();
}

// Rows j and height - j of the conversion share r and their quick angle
// (conversion_rows.cpp), so the upper rows, 0 to UpperRowsEnd(height) - 1,
// are computed each with its mirror row, if it has one. Of an upper band
// j0 to j0 + rows - 1, rows first to last have their mirror rows,
// height - last to height - first (none when first > last): the mirror
// band, which starts at row `start`. Row 0 has no mirror, nor has the
// middle row of an even height, whose dy is 0.
constexpr int32_t UpperRowsEnd(int32_t height) noexcept { return height / 2 + 1; }
struct MirrorBand {
  int32_t first;
  int32_t last;
  int32_t start;
  int rows;
};
MirrorBand MirrorBandOf(int32_t j0, int rows, int32_t height) noexcept {
  const int32_t first = j0 > 1 ? j0 : 1;
  const int32_t lastMirrored = height - UpperRowsEnd(height);
  const int32_t last = j0 + rows - 1 < lastMirrored ? j0 + rows - 1 : lastMirrored;
  return {first, last, height - last, first <= last ? last - first + 1 : 0};
}

// PolarConversionMap: each column's terms for the whole call; each band's
// source points, row by row, which its blocks' rows then prepare.
//
// The bands of the upper rows, each followed by its mirror band
// (MirrorBandOf), whose points were computed with it.
class ConversionSteps {
 public:
  ConversionSteps(const PolarKernels& kernels, const ConversionWork& work, int32_t width, int32_t height,
                  int32_t pitch, double frameFit, double amount) noexcept
      : kernels_(kernels), work_(work), columns_(PaddedColumns(width)), height_(height),
        bandRows_(MirroredBandRows(width, height)), topEnd_(UpperRowsEnd(height)),
        frame_(MakePolarFrame(width, height, frameFit)), bounds_(BoundsOf(width, height, pitch)),
        radiusY2_(frame_.radiusY * frame_.radiusY), keep_(1 - amount) {
    ClearBands();
    double* const columnRadius = work.columns;
    double* const columnThetaY = columnRadius + columns_;
    double* const keepK = columnThetaY + columns_;
    double* const columnD = keepK + columns_;
    const double radiusX2 = frame_.radiusX * frame_.radiusX;
    const double turnScale = (bounds_.lastColumn * 0.5) * amount;
    for (size_t k = 0; k < columns_; ++k) {
      const double dx = static_cast<int32_t>(k) - frame_.centerX;
      columnRadius[k] = dx * dx / radiusX2;
      columnThetaY[k] = dx * frame_.radiusY;
      keepK[k] = keep_ * static_cast<int32_t>(k);
      columnD[k] = turnScale + keepK[k];
    }
    const double spread =
        QuickSxSpread(frame_.radiusX, frame_.radiusY, bounds_.lastColumn, amount, keep_, width);
    terms_ = {columnRadius, columnThetaY, keepK, columnD, bounds_.lastColumn,
              bounds_.lastRow, amount, turnScale, 256.0 * spread, width};
  }

  bool NextBand(int32_t& j0, int& rows) noexcept {
    if (mirrorRows_ > 0) {  // the mirror band of the band before
      j0 = mirrorStart_;
      rows = mirrorRows_;
      mirrorRows_ = 0;
      sx_ = work_.mirrorSx, sy_ = work_.mirrorSy;
      return true;
    }
    if (nextRow_ >= topEnd_) return false;
    j0 = nextRow_;
    rows = topEnd_ - j0 < bandRows_ ? topEnd_ - j0 : bandRows_;
    nextRow_ = j0 + rows;
    const MirrorBand mirror = MirrorBandOf(j0, rows, height_);
    mirrorStart_ = mirror.start;
    mirrorRows_ = mirror.rows;
    for (int row = 0; row < rows; ++row) {
      const int32_t j = j0 + row;
      const ConversionRowTerms terms = RowTerms(j);
      ConversionRowPoints points{work_.sx + row * columns_, work_.sy + row * columns_, nullptr, nullptr};
      if (j < mirror.first || j > mirror.last) {
        kernels_.conversionRows(terms_, terms, nullptr, work_.scratch, points);
        continue;
      }
      const int32_t mirrorRow = height_ - j - mirrorStart_;
      const ConversionRowTerms mirrorTerms = RowTerms(height_ - j);
      points.sxMirror = work_.mirrorSx + mirrorRow * columns_;
      points.syMirror = work_.mirrorSy + mirrorRow * columns_;
      kernels_.conversionRows(terms_, terms, &mirrorTerms, work_.scratch, points);
    }
    sx_ = work_.sx, sy_ = work_.sy;
    return true;
  }

  bool PrepareRow(int row, int32_t start, int count, BlockPoints& points, int32_t first) noexcept {
    const size_t at = row * columns_ + start;
    return kernels_.preparePoints(sx_ + at, sy_ + at, count, bounds_, points, first);
  }

 private:
  // Lanes past the last column are computed with the rest but never
  // sampled; zeroed so that no decision reads memory never written.
  void ClearBands() noexcept {
    double* const bands[4] = {work_.sx, work_.sy, work_.mirrorSx, work_.mirrorSy};
    for (double* points : bands) std::memset(points, 0, work_.pointsBytes);
    std::memset(work_.scratch.rowTurn, 0, columns_ * sizeof(double));
    std::memset(work_.scratch.mirrorTurn, 0, columns_ * sizeof(double));
  }

  ConversionRowTerms RowTerms(int32_t j) const noexcept {
    const double dy = j - frame_.centerY;
    return {dy * dy / radiusY2_, dy * frame_.radiusX, j * keep_};
  }

  const PolarKernels& kernels_;
  const ConversionWork& work_;
  size_t columns_;
  int32_t height_;
  int32_t bandRows_;
  int32_t topEnd_;  // UpperRowsEnd: rows from here on are mirror rows
  PolarFrame frame_;
  PointBounds bounds_;
  double radiusY2_;
  double keep_;
  ConversionTerms terms_{};
  int32_t nextRow_ = 0;
  int32_t mirrorStart_ = 0;
  int mirrorRows_ = 0;
  const double* sx_ = nullptr;  // the points of the band the walk is in
  const double* sy_ = nullptr;
};

// PolarInversionMap: the angle terms of each column for the whole call;
// each band's row terms; the source points of a block's row go straight
// into point preparation.
class InversionSteps {
 public:
  InversionSteps(const PolarKernels& kernels, const InversionWork& work, int32_t width, int32_t height,
                 int32_t pitch,
                 double frameFit, double amount) noexcept
      : kernels_(kernels), frame_(MakePolarFrame(width, height, frameFit)), bounds_(BoundsOf(width, height, pitch)),
        keep_(1 - amount), bandRows_(BandRows(width, height)) {
    const size_t columns = PaddedColumns(width);
    double* const sinPhi = work.columns;
    double* const cosPhi = sinPhi + columns;
    double* const keepK = cosPhi + columns;
    kernels.inversionColumns(bounds_.lastColumn, keep_, static_cast<int32_t>(columns), sinPhi, cosPhi, keepK);
    terms_ = {sinPhi, cosPhi, keepK, frame_.centerX, frame_.centerY, amount};
  }

  bool NextBand(int32_t& j0, int& rows) noexcept {
    if (nextRow_ >= bounds_.height) return false;
    j0 = nextRow_;
    rows = bounds_.height - j0 < bandRows_ ? bounds_.height - j0 : bandRows_;
    nextRow_ = j0 + rows;
    for (int row = 0; row < rows; ++row) {
      const int32_t j = j0 + row;
      const double t = j / bounds_.lastRow;  // 0 / 0 = NaN for a single row: all pixels become 0
      rowTerms_[row] = {frame_.radiusX * t, t * frame_.radiusY, j * keep_};
    }
    return true;
  }

  bool PrepareRow(int row, int32_t start, int count, BlockPoints& points, int32_t first) noexcept {
    return kernels_.inversionPoints(terms_, rowTerms_[row], start, count, bounds_, points, first);
  }

 private:
  const PolarKernels& kernels_;
  PolarFrame frame_;
  PointBounds bounds_;
  double keep_;
  int32_t bandRows_;
  int32_t nextRow_ = 0;
  InversionTerms terms_{};
  InversionRowTerms rowTerms_[kBandRows];
};

}  // namespace

size_t WorkingBytesWithKernels(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                               const uint8_t* destination, int32_t width, int32_t height) noexcept {
  if (!PolarSizesFit(width, height)) return 0;  // no pixels, or past the contract
  WorkingBlock parts;
  const SourceReading reading = ReadingOf(kernels, map, source, destination, width, height);
  return LayOut(nullptr, parts, map, width, height, reading.copy, reading.pitch);
}

bool WarpWithKernels(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                     uint8_t* destination, int32_t width, int32_t height, double frameFit,
                     double amount) noexcept {
  if (width <= 0 || height <= 0) return true;
  if (!PolarSizesFit(width, height)) return false;
  const SourceReading reading = ReadingOf(kernels, map, source, destination, width, height);
  WorkingBlock work;
  const size_t bytes = LayOut(nullptr, work, map, width, height, reading.copy, reading.pitch);
  char* block = static_cast<char*>(AllocateLargeWorkingMemory(bytes));
  if (block == nullptr) return false;
  LayOut(block, work, map, width, height, reading.copy, reading.pitch);
  for (int k = 0; k < 2; ++k) new (work.points + k) BlockPoints();
  const uint8_t* pixels = SourceToSample(source, work.copy, width, height, reading.pitch);
  if (map == PolarMapKind::kConversion) {
    ConversionSteps steps(kernels, work.conversion, width, height, reading.pitch, frameFit, amount);
    WalkBands(steps, kernels, pixels, work.points, destination, width, height);
  } else {
    InversionSteps steps(kernels, work.inversion, width, height, reading.pitch, frameFit, amount);
    WalkBands(steps, kernels, pixels, work.points, destination, width, height);
  }
  ReleaseWorkingMemory(block);
  return true;
}

}  // namespace narvolen
