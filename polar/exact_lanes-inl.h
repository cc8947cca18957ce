// atan2, sine and cosine on a vector of doubles, with the bits of the scalar
// functions of polar_math.h in every lane: SLEEF's deterministic 1-ulp
// functions, its vector form where SLEEF has the instruction set and its
// portable scalar form lane by lane elsewhere.
//
// sleef.h declares a vector form only where the including file is compiled
// for its instruction set, which a file built for many targets is not; so
// SVE's forms are declared here in its targets' passes, and the x86 forms
// wider than the baseline go through small wrappers (sleef_wide.h).
#if defined(NARVOLEN_POLAR_EXACT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_POLAR_EXACT_LANES_INL_H_
#undef NARVOLEN_POLAR_EXACT_LANES_INL_H_
#else
#define NARVOLEN_POLAR_EXACT_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include "polar/polar_math.h"
#include "polar/sleef_wide.h"

HWY_BEFORE_NAMESPACE();

#if HWY_TARGET == HWY_SSE4
#define NARVOLEN_SLEEF_VECTOR(name) Sleef_cinz_##name##d2_u10sse4
#elif HWY_TARGET == HWY_AVX2
#define NARVOLEN_SLEEF_ARRAYS sleef_avx
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define NARVOLEN_SLEEF_ARRAYS sleef_avx512
#elif HWY_TARGET == HWY_NEON && HWY_ARCH_ARM_A64
#define NARVOLEN_SLEEF_VECTOR(name) Sleef_cinz_##name##d2_u10advsimdnofma
#elif HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE2 || HWY_TARGET == HWY_SVE_256 || \
    HWY_TARGET == HWY_SVE2_128
#define NARVOLEN_SLEEF_VECTOR(name) Sleef_cinz_##name##dx_u10svenofma
#define NARVOLEN_SLEEF_TYPE svfloat64_t
#define NARVOLEN_SLEEF_SIZELESS 1  // Highway's SVE vectors are the sizeless types themselves
#endif

// sleef.h declares the baseline's forms (SSE2, NEON) itself. A second
// declaration here would carry this pass's target attribute, which makes
// it a different function to GCC.
#if defined(NARVOLEN_SLEEF_TYPE)
extern "C" {
NARVOLEN_SLEEF_TYPE NARVOLEN_SLEEF_VECTOR(atan2)(NARVOLEN_SLEEF_TYPE, NARVOLEN_SLEEF_TYPE);
NARVOLEN_SLEEF_TYPE NARVOLEN_SLEEF_VECTOR(sin)(NARVOLEN_SLEEF_TYPE);
NARVOLEN_SLEEF_TYPE NARVOLEN_SLEEF_VECTOR(cos)(NARVOLEN_SLEEF_TYPE);
}
#endif

namespace narvolen {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#ifdef NARVOLEN_SLEEF_VECTOR
// The vector forms take the whole register; a capped tag's extra lanes are
// computed and ignored.
#ifdef NARVOLEN_SLEEF_SIZELESS
#define NARVOLEN_RAW(v) (v)
#define NARVOLEN_WRAP(x) (x)
#else
#define NARVOLEN_RAW(v) (v).raw
#define NARVOLEN_WRAP(x) V{x}
#endif
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExactAtan2(D, V y, V x) {
  return NARVOLEN_WRAP(NARVOLEN_SLEEF_VECTOR(atan2)(NARVOLEN_RAW(y), NARVOLEN_RAW(x)));
}
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExactSin(D, V x) {
  return NARVOLEN_WRAP(NARVOLEN_SLEEF_VECTOR(sin)(NARVOLEN_RAW(x)));
}
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExactCos(D, V x) {
  return NARVOLEN_WRAP(NARVOLEN_SLEEF_VECTOR(cos)(NARVOLEN_RAW(x)));
}
#undef NARVOLEN_RAW
#undef NARVOLEN_WRAP
#else
// Through arrays: SLEEF's wrappers of sleef_wide.h, one whole register at a
// time, or else the scalar functions themselves, lane by lane.
#if defined(NARVOLEN_SLEEF_ARRAYS)
HWY_INLINE void Atan2Array(double* y, const double* x, size_t) { NARVOLEN_SLEEF_ARRAYS::Atan2(y, x, y); }
HWY_INLINE void SinArray(double* x, size_t) { NARVOLEN_SLEEF_ARRAYS::Sin(x, x); }
HWY_INLINE void CosArray(double* x, size_t) { NARVOLEN_SLEEF_ARRAYS::Cos(x, x); }
#else
HWY_INLINE void Atan2Array(double* y, const double* x, size_t lanes) {
  for (size_t i = 0; i < lanes; ++i) y[i] = PolarAtan2(y[i], x[i]);
}
HWY_INLINE void SinArray(double* x, size_t lanes) {
  for (size_t i = 0; i < lanes; ++i) x[i] = PolarSin(x[i]);
}
HWY_INLINE void CosArray(double* x, size_t lanes) {
  for (size_t i = 0; i < lanes; ++i) x[i] = PolarCos(x[i]);
}
#endif
// At most 8 lanes: the kernels' tags are capped there.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExactAtan2(D d, V y, V x) {
  HWY_ALIGN double ys[8], xs[8];
  hn::Store(y, d, ys);
  hn::Store(x, d, xs);
  Atan2Array(ys, xs, hn::Lanes(d));
  return hn::Load(d, ys);
}
template <class D, class V = hn::Vec<D>, void (*kFunction)(double*, size_t)>
HWY_INLINE V ExactOfArray(D d, V x) {
  HWY_ALIGN double xs[8];
  hn::Store(x, d, xs);
  kFunction(xs, hn::Lanes(d));
  return hn::Load(d, xs);
}
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExactSin(D d, V x) {
  return ExactOfArray<D, V, SinArray>(d, x);
}
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExactCos(D d, V x) {
  return ExactOfArray<D, V, CosArray>(d, x);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace narvolen

#undef NARVOLEN_SLEEF_VECTOR
#undef NARVOLEN_SLEEF_TYPE
#undef NARVOLEN_SLEEF_SIZELESS
#undef NARVOLEN_SLEEF_ARRAYS
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_POLAR_EXACT_LANES_INL_H_
