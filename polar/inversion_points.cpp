// PolarInversionMap's column angles and source points, once for every
// instruction set. The points of a block row go straight into point
// preparation (prepare_points-inl.h) without a trip through memory.
//
// Every expression keeps the grouping of the plain map term for term; the
// build disables contraction into fused multiply-adds.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "polar/inversion_points.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "polar/exact_lanes-inl.h"
#include "polar/polar_kernels-inl.h"
#include "resample/prepare_points-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// With amount 1 the blend terms are exact identities: keep = 1 - 1 = 0
// makes (1 - amount) k and j (1 - amount) +0, and x * 1 + 0 is x (a -0
// becomes +0, which passes the range test and truncates alike), so that
// case skips them.
template <bool kUnitAmount>
HWY_INLINE bool InversionPointsOf(const InversionTerms& t, const InversionRowTerms& row, int32_t start,
                                  int32_t count, const PointBounds& bounds, BlockPoints& points,
                                  int32_t first) {
  const PointsTag d;
  using V = hn::Vec<PointsTag>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const V centerX = hn::Set(d, t.centerX), centerY = hn::Set(d, t.centerY), amount = hn::Set(d, t.amount);
  const V radiusXt = hn::Set(d, row.radiusXt), tRadiusY = hn::Set(d, row.tRadiusY);
  const V rowBlend = hn::Set(d, row.rowBlend);
  auto sxAt = [&](int32_t k) HWY_ATTR {
    const V x = hn::Add(hn::Mul(hn::LoadU(d, t.sinPhi + k), radiusXt), centerX);
    return kUnitAmount ? x : hn::Add(hn::Mul(x, amount), hn::LoadU(d, t.keepK + k));
  };
  auto syAt = [&](int32_t k) HWY_ATTR {
    const V y = hn::Add(hn::Mul(hn::LoadU(d, t.cosPhi + k), tRadiusY), centerY);
    return kUnitAmount ? y : hn::Add(hn::Mul(y, amount), rowBlend);
  };
  bool anyInside = false;
  for (int32_t i = 0; i < count; i += 2 * lanes) {
    const int32_t k = start + i;
    anyInside |= PrepareStep(d, sxAt(k), syAt(k), sxAt(k + lanes), syAt(k + lanes), bounds, points, first + i);
  }
  return anyInside;
}

}  // namespace

void InversionColumns(double lastColumn, double keep, int32_t count, double* sinPhi, double* cosPhi,
                      double* keepK) noexcept {
  const hn::CappedTag<double, 8> d;
  using V = hn::Vec<decltype(d)>;
  const V last = hn::Set(d, lastColumn), one = hn::Set(d, 1.0), pi = hn::Set(d, kPi);
  const V keepV = hn::Set(d, keep);
  for (int32_t k = 0; k < count; k += static_cast<int32_t>(hn::Lanes(d))) {
    const V kk = hn::Iota(d, static_cast<double>(k));  // whole numbers, exact
    const V phi = hn::Mul(hn::Sub(hn::Div(hn::Add(kk, kk), last), one), pi);
    hn::StoreU(ExactSin(d, phi), d, sinPhi + k);
    hn::StoreU(ExactCos(d, phi), d, cosPhi + k);
    hn::StoreU(hn::Mul(keepV, kk), d, keepK + k);
  }
}

bool InversionPoints(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                     int32_t count, const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept {
  return terms.amount == 1.0 ? InversionPointsOf<true>(terms, row, start, count, bounds, points, first)
                             : InversionPointsOf<false>(terms, row, start, count, bounds, points, first);
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();
