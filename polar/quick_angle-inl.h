// QuickHalfTurns (quick_angle.h) on a vector of doubles, for every
// instruction set: the sectors are chosen by masks instead of branches, in
// the scalar twin's order of operations, so every lane has the scalar
// twin's bits.
#if defined(NARVOLEN_POLAR_QUICK_ANGLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_POLAR_QUICK_ANGLE_INL_H_
#undef NARVOLEN_POLAR_QUICK_ANGLE_INL_H_
#else
#define NARVOLEN_POLAR_QUICK_ANGLE_INL_H_
#endif

#include <hwy/highway.h>

#include "polar/quick_angle.h"
#include "resample/x86_escapes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D, class V = hn::Vec<D>>
HWY_INLINE V QuickHalfTurnsLanes(D d, V a, V b) {
  const V signBit = hn::Set(d, -0.0), t = hn::Set(d, kTanPiOver8);
  const V ax = hn::AndNot(signBit, a), bx = hn::AndNot(signBit, b);
  const auto low = hn::Le(ax, hn::Mul(t, bx));
  const auto high = hn::Lt(bx, hn::Mul(t, ax));
  V num = Select(high, bx, hn::Sub(ax, bx));
  V den = Select(high, ax, hn::Add(ax, bx));
  num = Select(low, ax, num);
  den = Select(low, bx, den);
  const V u = hn::Div(num, den);
  const V z = hn::Mul(u, u);
  const double* c = kHalfTurnsCoefficients;
  V q = hn::Add(hn::Mul(hn::Set(d, c[5]), z), hn::Set(d, c[4]));
  q = hn::Add(hn::Mul(q, z), hn::Set(d, c[3]));
  q = hn::Add(hn::Mul(q, z), hn::Set(d, c[2]));
  q = hn::Add(hn::Mul(q, z), hn::Set(d, c[1]));
  q = hn::Add(hn::Mul(q, z), hn::Set(d, c[0]));
  const V p = hn::Mul(u, q);
  // base 1/4, 1/2 or 0 by sector; 1 - base where b's sign bit is set.
  V base = hn::IfThenZeroElse(low, Select(high, hn::Set(d, 0.5), hn::Set(d, 0.25)));
  base = hn::IfNegativeThenElse(b, hn::Sub(hn::Set(d, 1.0), base), base);
  const V negate = hn::And(hn::Xor(hn::VecFromMask(d, high), b), signBit);
  const V magnitude = hn::Add(base, hn::Xor(p, negate));
  return hn::Or(magnitude, hn::And(a, signBit));
}

// QuickMirrorHalfTurns (quick_angle.h) on a vector: copysign(1 - |h|, h),
// the row mirror's angle from the row's.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V QuickMirrorHalfTurnsLanes(D d, V h) {
  const V signBit = hn::Set(d, -0.0);
  return hn::Or(hn::Sub(hn::Set(d, 1.0), hn::AndNot(signBit, h)), hn::And(h, signBit));
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_POLAR_QUICK_ANGLE_INL_H_
