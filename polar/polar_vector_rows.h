// The double-precision kernels of the fast paths, written once against a set
// of vector primitives and instantiated by polar_kernels_sse41.cpp and
// polar_kernels_avx2.cpp, each with a struct of its own instruction set's
// primitives (Sse41Lanes, Avx2Lanes) from its anonymous namespace. So every
// instantiation has internal linkage: none compiled with -mavx2 can stand in
// for another file's code at link time. A primitive set V provides:
//
//   kLanes                   doubles per vector
//   VD                       a vector of kLanes doubles
//   Set1(x), Ramp(k)         (x, x, ...) and (k, k + 1, ...) as doubles
//   Load(p), Store(p, x), Add, Sub, Mul, Div, Sqrt
//   Reverse(x), Negate(x)    the lanes in reverse order; every sign flipped
//   WithinLanes(x, limit)    the lanes where 0 <= x <= limit, as a bit mask
//   Atan2(y, x), Sin(x), Cos(x)   SLEEF's 1-ulp functions, which give the bits
//                            of their scalar siblings in polar_math.h
//   QuickHalfTurns(a, b)     the quick angle of quick_angle.h, in half-turns,
//                            with the bits of its scalar twin
//   NearWholeLanes(x, spread)  the lanes where x is NaN or within spread of
//                            a whole number, as a bit mask
//   TestAndTruncate(sx, sy, bounds, inside32, fixedX, fixedY)
//                            the range test of kLanes points, returned as a
//                            bit mask and set as one 32-bit lane per point,
//                            and sx * 256 and sy * 256 truncated, in the
//                            first kLanes 32-bit lanes
//   StoreLanes(p, v)         the first kLanes 32-bit (int32_t *p) or 16-bit
//                            (int16_t *p) lanes of v stored at p
//   Broadcast32(p)           the 32 bits at p in each 32-bit lane of an __m128i
//
// Every expression keeps the grouping of the C twins, term for term; the
// build disables contraction into fused multiply-adds.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "polar/polar_kernels.h"
#include "polar/polar_math.h"

namespace narvolen {
namespace vector_rows {

// A pixel and its mirror across the vertical through the centre, columns k
// and width - k, have offsets dx of equal size and opposite sign, both exact
// (whole or half numbers). So they have the same r, and since atan2 and
// QuickHalfTurns are odd in their first argument (tests check both) and
// dx * radiusY changes only its sign, the mirror's angle is the negated
// angle. Each row computes r and the angle directly for column 0 and the
// columns from width / 2 on, and copies the rest.
//
// The angle comes first from QuickHalfTurns (quick_angle.h), and with it
// sx' = h * C + D (C = turnScale, D = columnD), which QuickSxSpread proves to
// lie within spread of the sx of the C twin. The sampler uses sx only
// through the range test 0 <= sx <= lastColumn and the truncation of
// sx * 256 (both exact products), whose outcomes change only where sx * 256
// crosses a whole number: 0 and lastColumn * 256 are whole too. So where
// sx' * 256 lies farther than 256 * spread from every whole number, the
// exact sx gives the sampler the same terms, and sx' stands in for it. The
// other points whose sy passes the range test (and NaNs) go on a list, and
// at the end of the row the exact Atan2 computes their sx, kLanes of them at
// a time. They are the points whose sx falls on the fixed-point grid itself
// (the centre column and row, a few diagonals) and a share of about
// 512 * kQuickHalfTurnsError * |C| of the rest: a few points per row.
template <class V>
void ConversionRow(const ConversionTerms& c, const ConversionRowTerms& row, double* sxRow,
                   double* syRow) noexcept {
  using VD = typename V::VD;
  constexpr int kLanes = V::kLanes;
  const int32_t width = c.width, half = width / 2;
  double* rowTurn = c.rowTurn;
  const VD vRowRadius = V::Set1(row.rowRadius), vThetaX = V::Set1(row.thetaX);
  const VD vRowBlend = V::Set1(row.rowBlend), vLastRow = V::Set1(c.lastRow);
  const VD vAmount = V::Set1(c.amount), vTurnScale = V::Set1(c.turnScale);
  const VD vScale = V::Set1(256.0), vGridSpread = V::Set1(c.gridSpread);
  // sy depends on the column only through r, so the mirror has the same sy.
  // A point whose sy fails the range test is outside whatever its sx, and so
  // is its mirror: the angle is not needed when all lanes are such points.
  auto direct = [&](int32_t k) __attribute__((always_inline)) {
    const VD r = V::Sqrt(V::Add(vRowRadius, V::Load(c.columnRadius + k)));
    const VD sy = V::Add(V::Mul(V::Mul(vLastRow, r), vAmount), vRowBlend);
    V::Store(syRow + k, sy);
    V::Store(rowTurn + k, V::WithinLanes(sy, vLastRow) != 0
                              ? V::Mul(V::QuickHalfTurns(V::Load(c.columnThetaY + k), vThetaX), vTurnScale)
                              : V::Set1(0.0));
  };
  direct(0);
  for (int32_t k = half; k < width; k += kLanes) direct(k);
  int32_t k = 1;
  for (; k + kLanes <= half; k += kLanes) {
    const int32_t mirror = width - k - (kLanes - 1);
    V::Store(syRow + k, V::Reverse(V::Load(syRow + mirror)));
    V::Store(rowTurn + k, V::Negate(V::Reverse(V::Load(rowTurn + mirror))));
  }
  for (; k < half; ++k) {
    syRow[k] = syRow[width - k];
    rowTurn[k] = -rowTurn[width - k];
  }
  // Only lanes near a cell edge need the range test of sy: few, apart from
  // rows of points outside, whose angle term is 0.
  int32_t* exact = c.exactColumns;
  int32_t exactCount = 0;
  for (int32_t k = 0; k < width; k += kLanes) {
    const VD sx = V::Add(V::Load(rowTurn + k), V::Load(c.columnD + k));
    int unsure = V::NearWholeLanes(V::Mul(sx, vScale), vGridSpread);
    if (unsure != 0) {
      unsure &= V::WithinLanes(V::Load(syRow + k), vLastRow);
      for (; unsure != 0; unsure &= unsure - 1) exact[exactCount++] = k + __builtin_ctz(static_cast<unsigned>(unsure));
    }
    V::Store(sxRow + k, sx);
  }
  // The listed points' sx from the exact atan2 of their own column's
  // dx * radiusY (on either half), with the C twin's grouping; the last
  // vector repeats its last point.
  const VD vPi = V::Set1(kPi), vOne = V::Set1(1.0), vLastColumn = V::Set1(c.lastColumn);
  const VD vHalf = V::Set1(0.5);
  for (int32_t n = 0; n < exactCount; n += kLanes) {
    alignas(32) double thetaY[kLanes], keepTerm[kLanes], sx[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      const int32_t column = exact[n + l < exactCount ? n + l : exactCount - 1];
      thetaY[l] = c.columnThetaY[column];
      keepTerm[l] = c.keepK[column];
    }
    const VD theta = V::Atan2(V::Load(thetaY), vThetaX);
    V::Store(sx, V::Add(V::Mul(V::Mul(V::Mul(V::Add(V::Div(theta, vPi), vOne), vLastColumn), vHalf), vAmount),
                        V::Load(keepTerm)));
    for (int l = 0; l < kLanes && n + l < exactCount; ++l) sxRow[exact[n + l]] = sx[l];
  }
}

template <class V>
void InversionColumns(double lastColumn, double keep, int32_t count, double* sinPhi, double* cosPhi,
                      double* keepK) noexcept {
  using VD = typename V::VD;
  const VD vLastColumn = V::Set1(lastColumn), vOne = V::Set1(1.0), vPi = V::Set1(kPi);
  const VD vKeep = V::Set1(keep);
  for (int32_t k = 0; k < count; k += V::kLanes) {
    const VD kk = V::Ramp(k);
    const VD phi = V::Mul(V::Sub(V::Div(V::Add(kk, kk), vLastColumn), vOne), vPi);
    V::Store(sinPhi + k, V::Sin(phi));
    V::Store(cosPhi + k, V::Cos(phi));
    V::Store(keepK + k, V::Mul(vKeep, kk));
  }
}

template <class V>
void InversionRow(const InversionTerms& t, const InversionRowTerms& row, int32_t start, int32_t count,
                  double* sx, double* sy) noexcept {
  using VD = typename V::VD;
  const VD vCenterX = V::Set1(t.centerX), vCenterY = V::Set1(t.centerY), vAmount = V::Set1(t.amount);
  const VD vRadiusXt = V::Set1(row.radiusXt), vTRadiusY = V::Set1(row.tRadiusY);
  const VD vRowBlend = V::Set1(row.rowBlend);
  for (int32_t n = 0; n < count; n += V::kLanes) {
    const int32_t k = start + n;
    V::Store(sx + n, V::Add(V::Mul(V::Add(V::Mul(V::Load(t.sinPhi + k), vRadiusXt), vCenterX), vAmount),
                            V::Load(t.keepK + k)));
    V::Store(sy + n, V::Add(V::Mul(V::Add(V::Mul(V::Load(t.cosPhi + k), vTRadiusY), vCenterY), vAmount),
                            vRowBlend));
  }
}

// The range test and the truncations of SampleBilinear for count points,
// kLanes at a time. sx * 256 is exact, so its truncation holds x0 = trunc(sx)
// above its low 8 bits and fracX = trunc((sx - x0) * 256) in them; every sx
// that passes the range test is below 46340, so sx * 256 fits 32 bits.
// Outside points and the last column as BlockPoints describes.
template <class V>
int PreparePoints(const double* sxs, const double* sys, int32_t count, const PointBounds& bounds,
                  BlockPoints& points, int32_t first) noexcept {
  const __m128i width = _mm_set1_epi32(bounds.width), lastRowIndex = _mm_set1_epi32(bounds.height - 1);
  const __m128i edgeColumn = _mm_set1_epi32(bounds.edgeColumn), byte = _mm_set1_epi32(255);
  int anyInside = 0;
  for (int32_t i = 0; i < count; i += V::kLanes) {
    const int32_t n = first + i;
    __m128i inside32, fixedX, fixedY;
    anyInside |= V::TestAndTruncate(V::Load(sxs + i), V::Load(sys + i), bounds, inside32, fixedX, fixedY);
    const __m128i x0 = _mm_srai_epi32(fixedX, 8), y0 = _mm_srai_epi32(fixedY, 8);
    const __m128i moved = _mm_and_si128(_mm_cmpeq_epi32(x0, edgeColumn), inside32);
    const __m128i index = _mm_and_si128(
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(y0, width), x0), moved), inside32);
    const __m128i step = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(y0, lastRowIndex), width), inside32);
    V::StoreLanes(points.index + n, index);
    V::StoreLanes(points.below + n, _mm_add_epi32(index, step));
    // fracX in the low four 16-bit lanes, fracY in the high four; the same
    // for the two masks.
    const __m128i fractions = _mm_packs_epi32(_mm_and_si128(fixedX, byte), _mm_and_si128(fixedY, byte));
    V::StoreLanes(points.fracX + n, fractions);
    V::StoreLanes(points.fracY + n, _mm_unpackhi_epi64(fractions, fractions));
    const __m128i masks = _mm_packs_epi32(inside32, moved);
    V::StoreLanes(points.inside + n, masks);
    V::StoreLanes(points.lastColumn + n, _mm_unpackhi_epi64(masks, masks));
  }
  return anyInside;
}

// One sample's four channel sums, each at most 255 * 256. The pair (p00 p10)
// widened to 16 bits as (p00 p10) per channel and multiplied and summed in
// pairs with (w00 w10) four times, the pair below with (w01 w11), and the
// two added. Bytes are at most 255, so every product and sum is exact in 32
// bits. The template argument only keeps this instantiation inside its
// file.
template <class V>
__attribute__((always_inline)) inline __m128i SampleSums(const uint8_t* pixels, int32_t index, int32_t below,
                                                         const uint64_t* packedWeights) noexcept {
  const __m128i widen = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + 4 * static_cast<size_t>(index)));
  const __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + 4 * static_cast<size_t>(below)));
  // (w00, w10) and (w01, w11)
  const __m128i topWeights = V::Broadcast32(packedWeights);
  const __m128i bottomWeights = V::Broadcast32(reinterpret_cast<const uint8_t*>(packedWeights) + 4);
  const __m128i upper = _mm_madd_epi16(_mm_shuffle_epi8(top, widen), topWeights);
  const __m128i lower = _mm_madd_epi16(_mm_shuffle_epi8(bottom, widen), bottomWeights);
  return _mm_add_epi32(upper, lower);  // sum[0] .. sum[3]
}

// The words of four samples from their sums: each sum fits 16 bits, and its
// byte 1 is the sampled byte (the sum shifted right by 8).
template <class V>
__attribute__((always_inline)) inline __m128i PackSums(__m128i s0, __m128i s1, __m128i s2, __m128i s3) noexcept {
  const __m128i s01 = _mm_srli_epi16(_mm_packus_epi32(s0, s1), 8);
  const __m128i s23 = _mm_srli_epi16(_mm_packus_epi32(s2, s3), 8);
  return _mm_packus_epi16(s01, s23);
}

// Samples four at a time, which share their packing. kPointStep and
// kOutStep, when not 0, fix pointStep and outStep, so that the loops for
// the two ways a block is walked keep their addresses in registers.
template <class V, int32_t kPointStep, int32_t kOutStep>
void SampleRunOf(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t pointStep,
                 int32_t count, uint8_t* out, ptrdiff_t outStep) noexcept {
  if (kPointStep != 0) pointStep = kPointStep;
  if (kOutStep != 0) outStep = kOutStep;
  const int32_t* index = points.index + first;
  const int32_t* below = points.below + first;
  const uint64_t* weights = points.weights + first;
  auto sums = [&](int32_t at) {
    const int32_t n = at * pointStep;
    return SampleSums<V>(pixels, index[n], below[n], weights + n);
  };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i words = PackSums<V>(sums(i), sums(i + 1), sums(i + 2), sums(i + 3));
    uint8_t* at = out + i * outStep;
    if (outStep == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), words);
    } else {
      const int32_t w0 = _mm_cvtsi128_si32(words), w1 = _mm_extract_epi32(words, 1);
      const int32_t w2 = _mm_extract_epi32(words, 2), w3 = _mm_extract_epi32(words, 3);
      std::memcpy(at, &w0, 4);
      std::memcpy(at + outStep, &w1, 4);
      std::memcpy(at + 2 * outStep, &w2, 4);
      std::memcpy(at + 3 * outStep, &w3, 4);
    }
  }
  for (; i < count; ++i) {
    const __m128i s = sums(i);
    const int32_t word = _mm_cvtsi128_si32(PackSums<V>(s, s, s, s));
    std::memcpy(out + i * outStep, &word, sizeof word);
  }
}

// Along a block row into consecutive words, down a block column, or any
// other run.
template <class V>
void SampleRun(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t pointStep,
               int32_t count, uint8_t* out, ptrdiff_t outStep) noexcept {
  if (pointStep == 1 && outStep == 4) {
    SampleRunOf<V, 1, 4>(pixels, points, first, 1, count, out, 4);
  } else if (pointStep == kBandColumns) {
    SampleRunOf<V, kBandColumns, 0>(pixels, points, first, kBandColumns, count, out, outStep);
  } else {
    SampleRunOf<V, 0, 0>(pixels, points, first, pointStep, count, out, outStep);
  }
}

}  // namespace vector_rows
}  // namespace narvolen
