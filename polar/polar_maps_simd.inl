// The vector paths of both maps, shared by polar_maps_sse41.cpp and
// polar_maps_avx2.cpp. Each of those files opens its own namespace, defines
// the vector primitives below for its instruction set and includes this file,
// so every path is this one algorithm at a different width:
//
//   kLanes                   doubles per vector
//   VD                       a vector of kLanes doubles
//   Set1(x), Ramp(k)         (x, x, ...) and (k, k + 1, ...) as doubles
//   Load(p), Add, Sub, Mul, Div, Sqrt
//   Reverse(x), Negate(x)    the lanes in reverse order; every sign flipped
//   WithinLanes(x, limit)    the lanes where 0 <= x <= limit, as a bit mask
//   Atan2(y, x), Sin(x), Cos(x)   SLEEF's 1-ulp functions, which give the bits
//                            of their scalar siblings in polar_math.h
//   QuickHalfTurns(a, b)     the quick angle of quick_angle.h, in half-turns
//   NearWholeLanes(x, spread)  the lanes where x is NaN or within spread of
//                            a whole number, as a bit mask
//   TestAndTruncate(sx, sy, bounds, inside32, fixedX, fixedY)
//                            the range test of kLanes points, returned as a
//                            bit mask and set as one 32-bit lane per point,
//                            and sx * 256 and sy * 256 truncated, in the
//                            first kLanes 32-bit lanes
//   StoreLanes(p, v)         the first kLanes 32-bit (int32_t *p) or 16-bit
//                            (int16_t *p) lanes of v stored at p
//
// Every expression keeps the grouping of polar_maps_reference.cpp, term for
// term; the build disables contraction into fused multiply-adds. What changes
// is only where values are computed: row constants once per row, the angle
// terms of PolarInversionMap once per column, and the per-pixel work for
// kLanes pixels at a time.
//
// Rows are handled in bands of kBandRows, each band a block of kBandColumns
// columns at a time: first the source points of the whole block and their
// sampler terms (integer index, row step, the two 8-bit fractions), kLanes
// at a time, then the bilinear weights eight points at a time, then the
// samples one by one into a band buffer, which goes to the destination in
// order once the band is done. The block is sampled along its rows or down
// its columns, whichever keeps neighbouring samples on the same source rows,
// so that they share cache lines. (Prefetching the planes, a few points ahead
// or for the whole block before sampling it, was measured and gave nothing;
// the hardware keeps enough misses in flight on its own.)

// The including file provides <cstdlib>, <cstring>, <new>, <immintrin.h>, polar_maps.h,
// polar_maps_paths.h, polar_frame.h, polar_math.h, its quick_angle_*.h,
// pixel32.h and weight_table.h before it opens its namespace.

namespace {

// Rows per band: fewer for very wide images, so the band's buffers stay
// within a few MiB whatever the width.
constexpr int32_t kBandPixels = 65536;
inline int32_t BandRows(int32_t width, int32_t height) noexcept {
  int32_t rows = kBandPixels / width;
  if (rows > kBandRows) rows = kBandRows;
  if (rows > height) rows = height;
  return rows < 1 ? 1 : rows;
}
static_assert(kBandColumns % 8 == 0, "whole vectors per block row");

// Words from one row of the band buffer to the next: a little more than the
// width, so that a block sampled down its columns does not store to rows a
// multiple of 4 KiB apart, which would all fall in the same cache sets.
inline int32_t BandStride(int32_t width) noexcept { return width + 16; }

// The band's rows, stride words apart, to the destination rows, in order.
inline void CopyBand(const uint8_t* band, int32_t stride, int rows, int32_t width,
                     uint8_t* destination) noexcept {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(destination + static_cast<size_t>(r) * width * 4,
                band + static_cast<size_t>(r) * stride * 4, static_cast<size_t>(width) * 4);
  }
}

// One block for a call's working memory: the block's points first, then
// bytes more; null when the memory cannot be had.
inline void* AllocateScratch(size_t bytes) noexcept {
  constexpr size_t kAlign = alignof(BlockPoints);
  const size_t total = (sizeof(BlockPoints) + bytes + kAlign - 1) / kAlign * kAlign;
  void* scratch = std::aligned_alloc(kAlign, total);
  if (scratch != nullptr) new (scratch) BlockPoints();
  return scratch;
}

// IsInsideSource and the truncations of SampleBilinear for the kLanes points
// starting at entry n of a BlockPoints. sx * 256 is exact, so its truncation
// holds x0 = trunc(sx) above its low 8 bits and fracX = trunc((sx - x0) * 256)
// in them; every sx that passes the range test is below 46340, so sx * 256
// fits 32 bits. Points outside the source get the index of the zero padding
// and a row step of 0. Returns the range test as a bit mask.
__attribute__((always_inline)) inline int PreparePoints(VD sx, VD sy, const SourceBounds& bounds,
                                                         BlockPoints& points, int n) noexcept {
  __m128i inside32, fixedX, fixedY;
  const int inside = TestAndTruncate(sx, sy, bounds, inside32, fixedX, fixedY);
  const __m128i x0 = _mm_srai_epi32(fixedX, 8), y0 = _mm_srai_epi32(fixedY, 8);
  const __m128i width = _mm_set1_epi32(bounds.width);
  const __m128i index = _mm_blendv_epi8(_mm_set1_epi32(bounds.padding),
                                        _mm_add_epi32(_mm_mullo_epi32(y0, width), x0), inside32);
  const __m128i step = _mm_and_si128(
      _mm_and_si128(_mm_cmplt_epi32(y0, _mm_set1_epi32(bounds.height - 1)), width), inside32);
  StoreLanes(points.index + n, index);
  StoreLanes(points.step + n, step);
  // fracX in the low four 16-bit lanes, fracY in the high four.
  const __m128i byte = _mm_set1_epi32(255);
  const __m128i fractions = _mm_packs_epi32(_mm_and_si128(fixedX, byte), _mm_and_si128(fixedY, byte));
  StoreLanes(points.fracX + n, fractions);
  StoreLanes(points.fracY + n, _mm_unpackhi_epi64(fractions, fractions));
  return inside;
}

// The bilinear weights of count prepared points, eight at a time, as 16-bit
// lanes w00, w10, w01, w11, one 64-bit word per point: the entries
// SampleBilinear reads from the table, computed instead from the rule that
// builds the table (weight_table.cpp). The four entries of one point fall in
// the four quadrants of the table and share the quadrant coordinates
// i = min(fracY, 255 - fracY) and j = min(fracX, 255 - fracX); with
// B = 256 i j / 65025 (rounded down) and 256 i / 255 = i for i < 255, the
// quadrant of an entry (low or high row, low or high column) gives it B,
// j - B, i - B or 256 - i - j + B. For the products i j <= 127 * 127 that can
// occur, B equals (i j * 258) >> 16, the high half of a 16-bit product: this
// was checked for every pair, and the closed form against the built table
// for all 65536 pairs of fractions; the equivalence tests compare the
// resulting samples with the table-reading sampler.
inline void PrepareWeights(const int16_t* fracXs, const int16_t* fracYs, int count,
                           uint64_t* weights) noexcept {
  const __m128i last = _mm_set1_epi16(255), low = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(256), reciprocal = _mm_set1_epi16(258);
  for (int n = 0; n < count; n += 8) {
    const __m128i fracX = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fracXs + n));
    const __m128i fracY = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fracYs + n));
    const __m128i j = _mm_min_epi16(fracX, _mm_sub_epi16(last, fracX));
    const __m128i i = _mm_min_epi16(fracY, _mm_sub_epi16(last, fracY));
    const __m128i b = _mm_mulhi_epu16(_mm_mullo_epi16(i, j), reciprocal);
    const __m128i lowLow = b;
    const __m128i highHigh = _mm_sub_epi16(_mm_add_epi16(full, b), _mm_add_epi16(i, j));
    const __m128i lowHigh = _mm_sub_epi16(j, b);  // low row, high column
    const __m128i highLow = _mm_sub_epi16(i, b);  // high row, low column
    const __m128i xLow = _mm_cmplt_epi16(fracX, low);  // row fracX is low, row 255 - fracX high
    const __m128i yLow = _mm_cmplt_epi16(fracY, low);  // column fracY is low, 255 - fracY high
    // Rows fracX and 255 - fracX, each at a low and at a high column.
    const __m128i rowXColumnLow = _mm_blendv_epi8(highLow, lowLow, xLow);
    const __m128i rowXColumnHigh = _mm_blendv_epi8(highHigh, lowHigh, xLow);
    const __m128i rowNotXColumnLow = _mm_blendv_epi8(lowLow, highLow, xLow);
    const __m128i rowNotXColumnHigh = _mm_blendv_epi8(lowHigh, highHigh, xLow);
    const __m128i w11 = _mm_blendv_epi8(rowXColumnHigh, rowXColumnLow, yLow);        // (fracX, fracY)
    const __m128i w10 = _mm_blendv_epi8(rowXColumnLow, rowXColumnHigh, yLow);        // (fracX, 255 - fracY)
    const __m128i w01 = _mm_blendv_epi8(rowNotXColumnHigh, rowNotXColumnLow, yLow);  // (255 - fracX, fracY)
    const __m128i w00 = _mm_blendv_epi8(rowNotXColumnLow, rowNotXColumnHigh, yLow);  // (255 - fracX, 255 - fracY)
    const __m128i top = _mm_unpacklo_epi16(w00, w10), bottom = _mm_unpacklo_epi16(w01, w11);
    const __m128i top4 = _mm_unpackhi_epi16(w00, w10), bottom4 = _mm_unpackhi_epi16(w01, w11);
    __m128i* out = reinterpret_cast<__m128i*>(weights + n);
    _mm_storeu_si128(out, _mm_unpacklo_epi32(top, bottom));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(top, bottom));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(top4, bottom4));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(top4, bottom4));
  }
}

// SampleBilinear on prepared terms. The column neighbour x1 is read as
// index + 1 even on the last column, where the sampler clamps it: there sx is
// exactly width - 1, fracX is 0, and both weights of that column are entries
// (0, c) of the table, which are 0, so the word read (the next row's first,
// or the zero padding after the plane) adds nothing. The rows' step does the
// clamping of y1.
inline __m128i LoadQuad(const int32_t* plane, int32_t index, int32_t step) noexcept {
  const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + index));
  const __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + index + step));
  return _mm_unpacklo_epi64(top, bottom);  // p00 p10 p01 p11
}

inline Pixel32 SamplePrepared(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2,
                              const int32_t* plane3, int32_t index, int32_t step,
                              uint64_t packedWeights) noexcept {
  // Bytes are at most 255, so each pair's multiply-add is exact in 32 bits.
  // Written out plane by plane so the four quads stay in registers.
  const __m128i weights = _mm_set1_epi64x(static_cast<int64_t>(packedWeights));
  const __m128i quad0 = LoadQuad(plane0, index, step), quad1 = LoadQuad(plane1, index, step);
  const __m128i quad2 = LoadQuad(plane2, index, step), quad3 = LoadQuad(plane3, index, step);
  const __m128i m01 = _mm_madd_epi16(_mm_packs_epi32(quad0, quad1), weights);
  const __m128i m23 = _mm_madd_epi16(_mm_packs_epi32(quad2, quad3), weights);
  __m128i sums = _mm_hadd_epi32(m01, m23);  // sum[0] .. sum[3], each at most 255 * 256
  sums = _mm_srli_epi32(sums, 8);
  sums = _mm_packus_epi32(sums, sums);
  sums = _mm_packus_epi16(sums, sums);
  return static_cast<Pixel32>(_mm_cvtsi128_si32(sums));
}

// The four plane pointers, held in locals so that the stores to the band
// buffer, which may alias anything, do not make the compiler load them again
// for every sample.
struct PlanePointers {
  const int32_t *plane0, *plane1, *plane2, *plane3;
  explicit PlanePointers(const ChannelPlanes& planes) noexcept
      : plane0(planes.plane[0]), plane1(planes.plane[1]), plane2(planes.plane[2]),
        plane3(planes.plane[3]) {}
  Pixel32 Sample(const BlockPoints& points, int n) const noexcept {
    return SamplePrepared(plane0, plane1, plane2, plane3, points.index[n], points.step[n],
                          points.weights[n]);
  }
};

// Samples a block of prepared points, rows by count, into the band buffer,
// whose rows are stride words apart, from column start on. Along a destination
// row the source point may move down the source while it moves across along
// a column, or the other way round; the block is sampled in the direction
// whose neighbouring points lie on fewer different source rows, so that
// consecutive samples share cache lines. The order changes no word.
// A block with no point inside the source, common in the corners, is all
// zero words.
inline void SampleBlock(const ChannelPlanes& planes, BlockPoints& points, int rows, int count,
                        bool anyInside, uint8_t* band, int32_t width, int32_t stride,
                        int32_t start) noexcept {
  if (!anyInside) {
    for (int r = 0; r < rows; ++r) {
      std::memset(band + (static_cast<size_t>(r) * stride + start) * 4, 0, static_cast<size_t>(count) * 4);
    }
    return;
  }
  PrepareWeights(points.fracX, points.fracY, rows * kBandColumns, points.weights);
  const int32_t firstRow = points.index[0] / width;
  const int32_t acrossRows = points.index[count - 1] / width - firstRow;
  const int32_t downRows = points.index[(rows - 1) * kBandColumns] / width - firstRow;
  const bool downFirst = static_cast<int64_t>(std::abs(acrossRows)) * (rows - 1) >
                         static_cast<int64_t>(std::abs(downRows)) * (count - 1);
  const PlanePointers p(planes);
  if (downFirst) {
    for (int n = 0; n < count; ++n) {
      uint8_t* column = band + static_cast<size_t>(start + n) * 4;
      for (int r = 0; r < rows; ++r) {
        StorePixel(column, r * stride, p.Sample(points, r * kBandColumns + n));
      }
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = band + (static_cast<size_t>(r) * stride + start) * 4;
      for (int n = 0; n < count; ++n) StorePixel(row, n, p.Sample(points, r * kBandColumns + n));
    }
  }
}

}  // namespace

void BilinearWeights(const int16_t* fracX, const int16_t* fracY, int count,
                     uint64_t* weights) noexcept {
  PrepareWeights(fracX, fracY, count, weights);
}

// A pixel and its mirror across the vertical through the centre, columns k
// and width - k, have offsets dx of equal size and opposite sign, both exact
// (whole or half numbers). So they have the same r, and since atan2 and
// QuickHalfTurns are odd in their first argument (tests check both) and
// dx * radiusY changes only its sign, the mirror's angle is the negated
// angle. Each row computes r and the angle directly for column 0 and the
// columns from width / 2 on, and copies the rest.
//
// The angle comes first from QuickHalfTurns (quick_angle.h), as
// sx' = h * C + D, C = (lastColumn * 0.5) * amount, D = C + keep * k, which
// QuickSxSpread proves to lie within spread of the reference's sx. The
// sampler uses sx only through the range test 0 <= sx <= lastColumn and the
// truncation of sx * 256 (both exact products), whose outcomes change only
// where sx * 256 crosses a whole number: 0 and lastColumn * 256 are whole
// too. So where sx' * 256 lies farther than 256 * spread from every whole
// number, the reference's sx gives the sampler the same terms, and sx'
// stands in for it. The other points whose sy passes the range test (and
// NaNs) go on a list, and once the band's rows are done the exact Atan2
// computes their sx, kLanes of them at a time. They are the points whose sx
// falls on the fixed-point grid itself, on the centre column and row and on
// a few diagonals, and about 1e6 * kQuickHalfTurnsError * C of the rest:
// a few points per row.

// The points of a band whose sx needs the exact atan2: their columns and
// rows within the band.
struct ExactList {
  int32_t* column;
  int32_t* row;
  int32_t count;
  void Add(int mask, int32_t k, int32_t r) noexcept {
    for (; mask != 0; mask &= mask - 1) {
      column[count] = k + __builtin_ctz(static_cast<unsigned>(mask));
      row[count++] = r;
    }
  }
};

void PolarConversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                        int32_t height, double frameFit, double amount) noexcept {
  if (height <= 0 || width <= 0) return;
  // One row of r and the angle term, the column terms for the whole call,
  // then the source points of a band of rows, the band's exact list, then
  // the band's destination words.
  const size_t columns = (static_cast<size_t>(width) + kLanes - 1) / kLanes * kLanes + kLanes;
  const int32_t bandRows = BandRows(width, height);
  const size_t bandPoints = static_cast<size_t>(bandRows) * columns;
  const int32_t stride = BandStride(width);
  const size_t bandBytes = static_cast<size_t>(bandRows) * static_cast<size_t>(stride) * 4;
  void* scratch = AllocateScratch((6 * columns + 3 * bandPoints) * sizeof(double) + bandBytes);
  if (scratch == nullptr) {
    PolarConversionMapReference(planes, destination, width, height, frameFit, amount);
    return;
  }
  BlockPoints* blockPoints = static_cast<BlockPoints*>(scratch);
  double* rowR = reinterpret_cast<double*>(blockPoints + 1);
  double* rowTurn = rowR + columns;
  // The lanes past the last column are computed with the rest but never
  // sampled; zeroed here so that no decision reads memory never written.
  std::memset(rowR, 0, 2 * columns * sizeof(double));
  // The column terms dx * dx / radiusX^2, dx * radiusY, (1 - amount) * k
  // and D = C + (1 - amount) * k.
  double* columnRadius = rowR + 2 * columns;
  double* columnThetaY = rowR + 3 * columns;
  double* keepK = rowR + 4 * columns;
  double* columnD = rowR + 5 * columns;
  double* bandSx = rowR + 6 * columns;
  double* bandSy = bandSx + bandPoints;
  ExactList exact{reinterpret_cast<int32_t*>(bandSy + bandPoints), nullptr, 0};
  exact.row = exact.column + bandPoints;
  uint8_t* band = reinterpret_cast<uint8_t*>(bandSy + 2 * bandPoints);
  const int32_t half = width / 2;

  const PolarFrame frame = MakePolarFrame(width, height, frameFit);
  const double radiusX2 = frame.radiusX * frame.radiusX;
  const double radiusY2 = frame.radiusY * frame.radiusY;
  const double keep = 1 - amount;
  const SourceBounds bounds{static_cast<double>(width - 1), static_cast<double>(height - 1),
                            width, height, width * height};
  const double c = (bounds.lastColumn * 0.5) * amount;
  const double spread = QuickSxSpread(frame.radiusX, frame.radiusY, bounds.lastColumn, amount, keep, width);
  const VD vCenterX = Set1(frame.centerX), vRadiusX2 = Set1(radiusX2);
  const VD vRadiusY = Set1(frame.radiusY), vPi = Set1(kPi), vOne = Set1(1.0);
  const VD vLastColumn = Set1(bounds.lastColumn), vHalf = Set1(0.5), vAmount = Set1(amount);
  const VD vKeep = Set1(keep), vLastRow = Set1(bounds.lastRow), vC = Set1(c);
  const VD vScale = Set1(256.0), vGridSpread = Set1(256.0 * spread);
  BlockPoints& points = *blockPoints;
  for (size_t k = 0; k < columns; k += kLanes) {
    const VD kk = Ramp(static_cast<int32_t>(k));
    const VD dx = Sub(kk, vCenterX);
    Store(columnRadius + k, Div(Mul(dx, dx), vRadiusX2));
    Store(columnThetaY + k, Mul(dx, vRadiusY));
    const VD keepTerm = Mul(vKeep, kk);
    Store(keepK + k, keepTerm);
    Store(columnD + k, Add(vC, keepTerm));
  }
  double bandThetaX[kBandRows];
  for (int32_t j0 = 0; j0 < height; j0 += bandRows) {
    const int rows = height - j0 < bandRows ? height - j0 : bandRows;
    exact.count = 0;
    for (int row = 0; row < rows; ++row) {
      const int32_t j = j0 + row;
      const double dy = j - frame.centerY;
      const double rowBlend = j * keep;
      bandThetaX[row] = dy * frame.radiusX;
      const VD vRowRadius = Set1(dy * dy / radiusY2), vThetaX = Set1(bandThetaX[row]);
      const VD vRowBlend = Set1(rowBlend);
      // A point whose sy fails the range test is outside whatever its sx,
      // and so is its mirror, which has the same r: the angle is not needed
      // when all lanes are such points.
      auto direct = [&](int32_t k) {
        const VD r = Sqrt(Add(vRowRadius, Load(columnRadius + k)));
        Store(rowR + k, r);
        const VD sy = Add(Mul(Mul(vLastRow, r), vAmount), vRowBlend);
        Store(rowTurn + k, WithinLanes(sy, vLastRow) != 0
                               ? Mul(QuickHalfTurns(Load(columnThetaY + k), vThetaX), vC)
                               : Set1(0.0));
      };
      direct(0);
      for (int32_t k = half; k < width; k += kLanes) direct(k);
      int32_t k = 1;
      for (; k + kLanes <= half; k += kLanes) {
        const int32_t mirror = width - k - (kLanes - 1);
        Store(rowR + k, Reverse(Load(rowR + mirror)));
        Store(rowTurn + k, Negate(Reverse(Load(rowTurn + mirror))));
      }
      for (; k < half; ++k) {
        rowR[k] = rowR[width - k];
        rowTurn[k] = -rowTurn[width - k];
      }
      double* sxRow = bandSx + static_cast<size_t>(row) * columns;
      double* syRow = bandSy + static_cast<size_t>(row) * columns;
      for (int32_t k = 0; k < width; k += kLanes) {
        const VD sy = Add(Mul(Mul(vLastRow, Load(rowR + k)), vAmount), vRowBlend);
        const VD sx = Add(Load(rowTurn + k), Load(columnD + k));
        exact.Add(WithinLanes(sy, vLastRow) & NearWholeLanes(Mul(sx, vScale), vGridSpread), k, row);
        Store(sxRow + k, sx);
        Store(syRow + k, sy);
      }
    }
    // The listed points' sx from the exact atan2 of their own column's
    // dx * radiusY (either half) and their row's dy * radiusX, with the
    // reference's grouping; the last vector repeats its last point.
    for (int32_t n = 0; n < exact.count; n += kLanes) {
      alignas(32) double thetaY[kLanes], thetaX[kLanes], keepTerm[kLanes], sx[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        const int32_t e = n + l < exact.count ? n + l : exact.count - 1;
        thetaY[l] = columnThetaY[exact.column[e]];
        thetaX[l] = bandThetaX[exact.row[e]];
        keepTerm[l] = keepK[exact.column[e]];
      }
      const VD theta = Atan2(Load(thetaY), Load(thetaX));
      Store(sx, Add(Mul(Mul(Mul(Add(Div(theta, vPi), vOne), vLastColumn), vHalf), vAmount), Load(keepTerm)));
      for (int l = 0; l < kLanes && n + l < exact.count; ++l) {
        bandSx[static_cast<size_t>(exact.row[n + l]) * columns + exact.column[n + l]] = sx[l];
      }
    }
    for (int32_t start = 0; start < width; start += kBandColumns) {
      const int count = width - start < kBandColumns ? width - start : kBandColumns;
      int inside = 0;
      for (int row = 0; row < rows; ++row) {
        const double* sxRow = bandSx + static_cast<size_t>(row) * columns + start;
        const double* syRow = bandSy + static_cast<size_t>(row) * columns + start;
        for (int n = 0; n < count; n += kLanes) {
          inside |= PreparePoints(Load(sxRow + n), Load(syRow + n), bounds, points,
                                  row * kBandColumns + n);
        }
      }
      SampleBlock(planes, points, rows, count, inside != 0, band, width, stride, start);
    }
    CopyBand(band, stride, rows, width, destination + static_cast<size_t>(j0) * width * 4);
  }
  std::free(scratch);
}

void PolarInversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                       int32_t height, double frameFit, double amount) noexcept {
  if (height <= 0 || width <= 0) return;
  // The angle terms of each column, for the whole call: sin(phi), cos(phi)
  // and (1 - amount) * k, padded to whole vectors; then the band buffer.
  const size_t columns = (static_cast<size_t>(width) + kLanes - 1) / kLanes * kLanes;
  const int32_t bandRows = BandRows(width, height);
  const int32_t stride = BandStride(width);
  const size_t bandBytes = static_cast<size_t>(bandRows) * static_cast<size_t>(stride) * 4;
  void* scratch = AllocateScratch(3 * columns * sizeof(double) + bandBytes);
  if (scratch == nullptr) {
    PolarInversionMapReference(planes, destination, width, height, frameFit, amount);
    return;
  }
  BlockPoints* blockPoints = static_cast<BlockPoints*>(scratch);
  double* sinPhi = reinterpret_cast<double*>(blockPoints + 1);
  double* cosPhi = sinPhi + columns;
  double* keepK = sinPhi + 2 * columns;
  uint8_t* band = reinterpret_cast<uint8_t*>(sinPhi + 3 * columns);

  const PolarFrame frame = MakePolarFrame(width, height, frameFit);
  const double lastRow = static_cast<double>(height - 1);
  const double lastColumn = static_cast<double>(width - 1);
  const double keep = 1 - amount;
  {
    const VD vLastColumn = Set1(lastColumn), vOne = Set1(1.0), vPi = Set1(kPi);
    const VD vKeep = Set1(keep);
    for (size_t k = 0; k < columns; k += kLanes) {
      const VD kk = Ramp(static_cast<int32_t>(k));
      const VD phi = Mul(Sub(Div(Add(kk, kk), vLastColumn), vOne), vPi);
      Store(sinPhi + k, Sin(phi));
      Store(cosPhi + k, Cos(phi));
      Store(keepK + k, Mul(vKeep, kk));
    }
  }

  const SourceBounds bounds{lastColumn, lastRow, width, height, width * height};
  const VD vCenterX = Set1(frame.centerX), vCenterY = Set1(frame.centerY);
  const VD vAmount = Set1(amount);
  BlockPoints& points = *blockPoints;
  VD vRadiusXt[kBandRows], vTRadiusY[kBandRows], vRowBlend[kBandRows];
  for (int32_t j0 = 0; j0 < height; j0 += bandRows) {
    const int rows = height - j0 < bandRows ? height - j0 : bandRows;
    for (int r = 0; r < rows; ++r) {
      const int32_t j = j0 + r;
      const double t = j / lastRow;  // 0 / 0 = NaN for a single row: all pixels become 0
      vRadiusXt[r] = Set1(frame.radiusX * t);
      vTRadiusY[r] = Set1(t * frame.radiusY);
      vRowBlend[r] = Set1(j * keep);
    }
    for (int32_t start = 0; start < width; start += kBandColumns) {
      const int count = width - start < kBandColumns ? width - start : kBandColumns;
      int inside = 0;
      for (int r = 0; r < rows; ++r) {
        for (int n = 0; n < count; n += kLanes) {
          const int32_t k = start + n;
          const VD sx = Add(Mul(Add(Mul(Load(sinPhi + k), vRadiusXt[r]), vCenterX), vAmount),
                            Load(keepK + k));
          const VD sy = Add(Mul(Add(Mul(Load(cosPhi + k), vTRadiusY[r]), vCenterY), vAmount),
                            vRowBlend[r]);
          inside |= PreparePoints(sx, sy, bounds, points, r * kBandColumns + n);
        }
      }
      SampleBlock(planes, points, rows, count, inside != 0, band, width, stride, start);
    }
    CopyBand(band, stride, rows, width, destination + static_cast<size_t>(j0) * width * 4);
  }
  std::free(scratch);
}
