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

void ConversionRow(const ConversionTerms& c, const ConversionRowTerms& row, const ConversionScratch& scratch,
                   double* sxRow, double* syRow) noexcept {
  const hn::CappedTag<double, 8> d;
  using V = hn::Vec<decltype(d)>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const int32_t width = c.width, half = width / 2;
  double* rowTurn = scratch.rowTurn;
  const V zero = hn::Zero(d);
  const V rowRadius = hn::Set(d, row.rowRadius), thetaX = hn::Set(d, row.thetaX);
  const V rowBlend = hn::Set(d, row.rowBlend), lastRow = hn::Set(d, c.lastRow);
  const V amount = hn::Set(d, c.amount), turnScale = hn::Set(d, c.turnScale);
  const V scale = hn::Set(d, 256.0), gridSpread = hn::Set(d, c.gridSpread);
  // sy depends on the column only through r, so the mirror has the same sy.
  // A point whose sy fails the range test is outside whatever its sx, and so
  // is its mirror: the angle is not needed when all lanes are such points.
  auto direct = [&](int32_t k) HWY_ATTR __attribute__((always_inline)) {
    const V r = hn::Sqrt(hn::Add(rowRadius, hn::LoadU(d, c.columnRadius + k)));
    const V sy = hn::Add(hn::Mul(hn::Mul(lastRow, r), amount), rowBlend);
    hn::StoreU(sy, d, syRow + k);
    const V turn = hn::AllFalse(d, SyInside(d, sy, lastRow))
                       ? zero
                       : hn::Mul(QuickHalfTurnsLanes(d, hn::LoadU(d, c.columnThetaY + k), thetaX), turnScale);
    hn::StoreU(turn, d, rowTurn + k);
  };
  direct(0);
  for (int32_t k = half; k < width; k += lanes) direct(k);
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
  int32_t* exact = scratch.exactColumns;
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
  // dx * radiusY (on either half), with the plain map's grouping; the last
  // vector repeats its last point.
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

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();
