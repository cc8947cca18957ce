// Point preparation, written once for every instruction set: the range test
// of a step of source points, the truncations of bilinear sampling, and the
// weights of each point's four neighbours, stored as BlockPoints terms.
// Included per target by the files that prepare points (Highway's
// foreach_target), inside their HWY_NAMESPACE.

// The usual per-target include guard: toggled for each target.
#if defined(NARVOLEN_RESAMPLE_PREPARE_POINTS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_RESAMPLE_PREPARE_POINTS_INL_H_
#undef NARVOLEN_RESAMPLE_PREPARE_POINTS_INL_H_
#else
#define NARVOLEN_RESAMPLE_PREPARE_POINTS_INL_H_
#endif

#include <hwy/highway.h>

#include "resample/block_points.h"
#include "resample/x86_escapes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The doubles of one vector of source points: up to 8 lanes, so that two
// vectors' worth of points fit a step of kPointStep.
using PointsTag = hn::CappedTag<double, 8>;

// The test 0 <= s <= last of both coordinates: true exactly where a
// point is inside the source (a NaN or infinite coordinate is outside).
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Mask<DF> InsideSource(DF df, VF sx, VF sy, const PointBounds& bounds) {
  const VF zero = hn::Zero(df);
  const auto inX = hn::And(hn::Le(zero, sx), hn::Le(sx, hn::Set(df, bounds.lastColumn)));
  const auto inY = hn::And(hn::Le(zero, sy), hn::Le(sy, hn::Set(df, bounds.lastRow)));
  return hn::And(inX, inY);
}

// Prepares the 2 * Lanes(df) points (sx0, sy0) then (sx1, sy1) as entries
// n on of `points`; true when any of them is inside.
//
// s * 256 is exact, so its truncation holds trunc(s) above its low 8 bits
// and the 8-bit fraction trunc((s - trunc(s)) * 256) in them; every
// coordinate that passes the range test is below 46341, so s * 256 fits 32
// bits. Outside points are converted as sx = -1/256, sy = 0 instead: their
// fixed x of -1 marks them, and no lane converts a NaN or an out-of-range
// value (Highway's conversions differ there between instruction sets).
//
// The weights are the entries of the 256 x 256 bilinear table, computed from
// the rule that builds it rather than read from it. The four entries of one
// point lie in the four quadrants of the table and share the quadrant
// coordinates i = min(fracY, 255 - fracY) and j = min(fracX, 255 - fracX);
// with B = 256 i j / 65025 rounded down, the quadrant of an entry (low or
// high row, low or high column) gives it B, j - B, i - B or 256 - i - j + B.
// For the products i j <= 127 * 127 that occur, B equals (i j * 258) >> 16,
// the high half of a 16-bit product (the tests compare every fraction pair
// with the table).
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE bool PrepareStep(DF df, VF sx0, VF sy0, VF sx1, VF sy1, const PointBounds& bounds,
                            BlockPoints& points, int32_t n) {
  const hn::Rebind<int32_t, DF> dHalf;
  const hn::Twice<decltype(dHalf)> di;
  const hn::RebindToUnsigned<decltype(di)> du;
  const hn::Repartition<uint16_t, decltype(di)> d16;
  using VI = hn::Vec<decltype(di)>;

  const auto in0 = InsideSource(df, sx0, sy0, bounds), in1 = InsideSource(df, sx1, sy1, bounds);
  const VF scale = hn::Set(df, 256.0), outsideX = hn::Set(df, -1.0);
  const VI fixedX = hn::Combine(di, TruncateInRange(dHalf, hn::IfThenElse(in1, hn::Mul(sx1, scale), outsideX)),
                                TruncateInRange(dHalf, hn::IfThenElse(in0, hn::Mul(sx0, scale), outsideX)));
  const VI fixedY = hn::Combine(di, TruncateInRange(dHalf, hn::IfThenElseZero(in1, hn::Mul(sy1, scale))),
                                TruncateInRange(dHalf, hn::IfThenElseZero(in0, hn::Mul(sy0, scale))));
  const VI inside = hn::VecFromMask(di, hn::Gt(fixedX, hn::Set(di, -1)));

  // The neighbours' words; a point on the last column moves one word left.
  const VI pitch = hn::Set(di, bounds.pitch);
  const VI x0 = hn::ShiftRight<8>(fixedX), y0 = hn::ShiftRight<8>(fixedY);
  const VI moved = hn::And(hn::VecFromMask(di, hn::Eq(x0, hn::Set(di, bounds.edgeColumn))), inside);
  const VI index = hn::And(hn::Add(hn::Add(hn::Mul(y0, pitch), x0), moved), inside);
  const VI step = hn::And(hn::IfThenElseZero(hn::Lt(y0, hn::Set(di, bounds.height - 1)), pitch), inside);
  hn::StoreU(index, di, points.index + n);
  hn::StoreU(hn::Add(index, step), di, points.below + n);

  const VI last = hn::Set(di, 255);
  const VI fracX = hn::And(fixedX, last), fracY = hn::And(fixedY, last);
  const VI j = hn::Min(fracX, hn::Sub(last, fracX));
  const VI i = hn::Min(fracY, hn::Sub(last, fracY));
  // i and j sit in the low 16 bits of their lanes, whose high halves are 0,
  // and i j fits 16 bits: 16-bit multiplies give (i j * 258) >> 16 per lane.
  const VI b = hn::BitCast(di, hn::MulHigh(hn::Mul(hn::BitCast(d16, i), hn::BitCast(d16, j)),
                                           hn::Set(d16, uint16_t{258})));
  const VI lowLow = b;
  const VI highHigh = hn::Sub(hn::Add(hn::Set(di, 256), b), hn::Add(i, j));
  const VI lowHigh = hn::Sub(j, b);  // low row, high column
  const VI highLow = hn::Sub(i, b);  // high row, low column
  // Bit 7 of a fraction, moved to the sign bit, says it is 128 or more: its
  // row (or column) of the table is in the high half.
  const VI xHigh = hn::ShiftLeft<24>(fracX), yHigh = hn::ShiftLeft<24>(fracY);
  // Rows fracX and 255 - fracX, each at a low and at a high column.
  const VI rowXColumnLow = hn::IfNegativeThenElse(xHigh, highLow, lowLow);
  const VI rowXColumnHigh = hn::IfNegativeThenElse(xHigh, highHigh, lowHigh);
  const VI rowNotXColumnLow = hn::IfNegativeThenElse(xHigh, lowLow, highLow);
  const VI rowNotXColumnHigh = hn::IfNegativeThenElse(xHigh, lowHigh, highHigh);
  VI w11 = hn::IfNegativeThenElse(yHigh, rowXColumnHigh, rowXColumnLow);        // (fracX, fracY)
  VI w10 = hn::IfNegativeThenElse(yHigh, rowXColumnLow, rowXColumnHigh);        // (fracX, 255 - fracY)
  VI w01 = hn::IfNegativeThenElse(yHigh, rowNotXColumnHigh, rowNotXColumnLow);  // (255 - fracX, fracY)
  VI w00 = hn::IfNegativeThenElse(yHigh, rowNotXColumnLow, rowNotXColumnHigh);  // (255 - fracX, 255 - fracY)
  // A moved pair: w00 and w01 one lane up (w10 and w11 are 0 there).
  w10 = hn::And(hn::IfNegativeThenElse(moved, w00, w10), inside);
  w11 = hn::And(hn::IfNegativeThenElse(moved, w01, w11), inside);
  const VI keepLeft = hn::AndNot(moved, inside);
  w00 = hn::And(w00, keepLeft);
  w01 = hn::And(w01, keepLeft);
  hn::StoreU(hn::BitCast(du, hn::Or(w00, hn::ShiftLeft<16>(w10))), du, points.topWeights + n);
  hn::StoreU(hn::BitCast(du, hn::Or(w01, hn::ShiftLeft<16>(w11))), du, points.bottomWeights + n);
  return !hn::AllFalse(df, hn::Or(in0, in1));
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_RESAMPLE_PREPARE_POINTS_INL_H_
