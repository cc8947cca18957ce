// PolarConversionMap's source points, a whole destination row at a time,
// once for every instruction set.
//
// A pixel and its mirror across the vertical through the centre, columns k
// and width - k, have offsets dx of equal size and opposite sign, both exact
// (whole or half numbers). So they have the same r, and since atan2 and
// QuickHalfTurns are odd in their first argument (tests check both) and
// dx * radiusY changes only its sign, the mirror's angle is the negated
// angle. Each row computes r and the angle directly for column 0 and the
// columns from width / 2 on, and copies the rest.
//
// Rows j and height - j have offsets dy of equal size and opposite sign,
// also exact, so they too share r; the quick angle of the lower one follows
// from the upper one's by QuickMirrorHalfTurns, within the same bound
// (quick_angle.h). So a row and its mirror row are computed together and
// only a quarter of the pixels take the square root and the quick angle;
// each row keeps its own sy, sx, grid check and exact atan2.
//
// The angle comes first from QuickHalfTurns (quick_angle.h), and with it
// sx' = h * C + D (C = turnScale, D = columnD), which QuickSxSpread proves to
// lie within spread of the sx of the plain map. The sampler uses sx only
// through the range test 0 <= sx <= lastColumn and the truncation of
// sx * 256 (both exact products), whose outcomes change only where sx * 256
// crosses a whole number: 0 and lastColumn * 256 are whole too. So where
// sx' * 256 lies farther than 256 * spread from every whole number, the
// exact sx gives the sampler the same terms, and sx' stands in for it. The
// other points whose sy passes the range test (and NaNs) go on a list, and
// at the end of the row the exact atan2 computes their sx, a vector of them
// at a time. They are the points whose sx falls on the fixed-point grid
// itself (the centre column and row, a few diagonals) and a share of about
// 512 * kQuickHalfTurnsError * |C| of the rest: a few points per row.
//
// Every expression keeps the grouping of the plain map term for term; the
// build disables contraction into fused multiply-adds.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "polar/conversion_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "polar/exact_lanes-inl.h"
#include "polar/polar_kernels-inl.h"
#include "polar/quick_angle-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Mask<D> SyInside(D d, V sy, V lastRow) {
  return hn::And(hn::Le(hn::Zero(d), sy), hn::Le(sy, lastRow));
}

// r, sy and the angle term of column 0 and the columns from width / 2 on,
// for the row and, when kMirrored, for its mirror row too, whose dy is the
// row's negated: the same r, its own sy, and the angle term from
// QuickMirrorHalfTurns of the row's (quick_angle.h).
template <bool kMirrored>
HWY_INLINE void DirectColumns(const ConversionTerms& c, const ConversionRowTerms& row, double mirrorBlend,
                              const ConversionScratch& scratch, double* syRow, double* syMirror) {
  const hn::CappedTag<double, 8> d;
  using V = hn::Vec<decltype(d)>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const int32_t width = c.width, half = width / 2;
  const V zero = hn::Zero(d);
  const V rowRadius = hn::Set(d, row.rowRadius), thetaX = hn::Set(d, row.thetaX);
  const V rowBlend = hn::Set(d, row.rowBlend), lastRow = hn::Set(d, c.lastRow);
  const V mirrorRowBlend = hn::Set(d, mirrorBlend);
  const V amount = hn::Set(d, c.amount), turnScale = hn::Set(d, c.turnScale);
  // sy depends on the column only through r, so the column mirror has the
  // same sy. A point whose sy fails the range test is outside whatever its
  // sx, and so is its column mirror: the angle is not needed when all lanes
  // of both rows are such points.
  auto direct = [&](int32_t k) HWY_ATTR __attribute__((always_inline)) {
    const V r = hn::Sqrt(hn::Add(rowRadius, hn::LoadU(d, c.columnRadius + k)));
    const V radial = hn::Mul(hn::Mul(lastRow, r), amount);
    const V sy = hn::Add(radial, rowBlend);
    hn::StoreU(sy, d, syRow + k);
    auto inside = SyInside(d, sy, lastRow);
    if (kMirrored) {
      const V sy2 = hn::Add(radial, mirrorRowBlend);
      hn::StoreU(sy2, d, syMirror + k);
      inside = hn::Or(inside, SyInside(d, sy2, lastRow));
    }
    if (hn::AllFalse(d, inside)) {
      hn::StoreU(zero, d, scratch.rowTurn + k);
      if (kMirrored) hn::StoreU(zero, d, scratch.mirrorTurn + k);
      return;
    }
    const V h = QuickHalfTurnsLanes(d, hn::LoadU(d, c.columnThetaY + k), thetaX);
    hn::StoreU(hn::Mul(h, turnScale), d, scratch.rowTurn + k);
    if (kMirrored) hn::StoreU(hn::Mul(QuickMirrorHalfTurnsLanes(d, h), turnScale), d, scratch.mirrorTurn + k);
  };
  direct(0);
  for (int32_t k = half; k < width; k += lanes) direct(k);
}

// The rest of one row, once DirectColumns has given its direct columns: the
// column mirror (a pixel and its mirror across the vertical have the same r
// and sy and the negated angle term), sx with the check against the
// fixed-point grid, and the exact atan2 for the points the check lists.
HWY_INLINE void FinishRow(const ConversionTerms& c, double rowThetaX, double* rowTurn, int32_t* exact,
                          double* sxRow, double* syRow) {
  const hn::CappedTag<double, 8> d;
  using V = hn::Vec<decltype(d)>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const int32_t width = c.width, half = width / 2;
  const V lastRow = hn::Set(d, c.lastRow), amount = hn::Set(d, c.amount);
  const V scale = hn::Set(d, 256.0), gridSpread = hn::Set(d, c.gridSpread);
  int32_t k = 1;
  for (; k + lanes <= half; k += lanes) {
    const int32_t mirror = width - k - (lanes - 1);
    hn::StoreU(hn::Reverse(d, hn::LoadU(d, syRow + mirror)), d, syRow + k);
    hn::StoreU(hn::Neg(hn::Reverse(d, hn::LoadU(d, rowTurn + mirror))), d, rowTurn + k);
  }
  for (; k < half; ++k) {
    syRow[k] = syRow[width - k];
    rowTurn[k] = -rowTurn[width - k];
  }
  // Only lanes near a cell edge need the range test of sy: few, apart from
  // rows of points outside, whose angle term is 0.
  int32_t exactCount = 0;
  for (int32_t k = 0; k < width; k += lanes) {
    const V sx = hn::Add(hn::LoadU(d, rowTurn + k), hn::LoadU(d, c.columnD + k));
    const V scaled = hn::Mul(sx, scale);
    // A NaN distance compares false, so a NaN is unsure too.
    const auto sure = hn::Gt(hn::Abs(hn::Sub(scaled, hn::Round(scaled))), gridSpread);
    if (!hn::AllTrue(d, sure)) {
      uint8_t bits[8] = {0};  // a lane per bit; at most 8 lanes
      hn::StoreMaskBits(d, hn::AndNot(sure, SyInside(d, hn::LoadU(d, syRow + k), lastRow)), bits);
      for (unsigned lane = bits[0]; lane != 0; lane &= lane - 1) exact[exactCount++] = k + __builtin_ctz(lane);
    }
    hn::StoreU(sx, d, sxRow + k);
  }
  // The listed points' sx from the exact atan2 of their own column's
  // dx * radiusY (on either half) and the row's dy * radiusX, with the
  // plain map's grouping; the last vector repeats its last point.
  const V thetaX = hn::Set(d, rowThetaX);
  const V pi = hn::Set(d, kPi), one = hn::Set(d, 1.0), lastColumn = hn::Set(d, c.lastColumn);
  const V halfV = hn::Set(d, 0.5);
  HWY_ALIGN double thetaY[8], keepTerm[8], sx[8];
  for (int32_t n = 0; n < exactCount; n += lanes) {
    for (int32_t l = 0; l < lanes; ++l) {
      const int32_t column = exact[n + l < exactCount ? n + l : exactCount - 1];
      thetaY[l] = c.columnThetaY[column];
      keepTerm[l] = c.keepK[column];
    }
    const V theta = ExactAtan2(d, hn::Load(d, thetaY), thetaX);
    hn::Store(hn::Add(hn::Mul(hn::Mul(hn::Mul(hn::Add(hn::Div(theta, pi), one), lastColumn), halfV), amount),
                      hn::Load(d, keepTerm)),
              d, sx);
    for (int32_t l = 0; l < lanes && n + l < exactCount; ++l) sxRow[exact[n + l]] = sx[l];
  }
}

void ConversionRows(const ConversionTerms& c, const ConversionRowTerms& row, const ConversionRowTerms* mirror,
                    const ConversionScratch& scratch, ConversionRowPoints points) noexcept {
  if (mirror == nullptr) {
    DirectColumns<false>(c, row, 0.0, scratch, points.syRow, nullptr);
    FinishRow(c, row.thetaX, scratch.rowTurn, scratch.exactColumns, points.sxRow, points.syRow);
    return;
  }
  DirectColumns<true>(c, row, mirror->rowBlend, scratch, points.syRow, points.syMirror);
  FinishRow(c, row.thetaX, scratch.rowTurn, scratch.exactColumns, points.sxRow, points.syRow);
  FinishRow(c, mirror->thetaX, scratch.mirrorTurn, scratch.exactColumns, points.sxMirror, points.syMirror);
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();
