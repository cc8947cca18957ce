// Generic vector operations that the kernels of both the sampler and the
// maps use, each with an x86 form of its own where Highway's form of the
// same operation costs instructions in a hot loop; every other target, and
// any other compiler, takes Highway's form. (The sampler's escapes that
// work on its sums live in block_sampler.cpp.) Included per target
// (Highway's foreach_target), inside the includer's HWY_NAMESPACE.
#if defined(NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
#undef NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
#else
#define NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// IfThenElse on a comparison's mask. On SSE4, GCC turns Highway's blend (or
// its intrinsic, or a bitwise select) into a 64-bit compare of the mask with
// zero before the blend, which the mask does not need: the blend reads only
// each lane's sign bit, which the comparison set. So the blend is written
// out, its mask in xmm0 as the instruction requires ("Yz").
template <class M, class V>
HWY_INLINE V Select(M mask, V yes, V no) {
#if HWY_ARCH_X86 && HWY_TARGET == HWY_SSE4 && (HWY_COMPILER_GCC_ACTUAL || HWY_COMPILER_CLANG)
  __m128d result = no.raw;
  asm("blendvpd %2, %1, %0" : "+x"(result) : "x"(yes.raw), "Yz"(mask.raw));
  return V{result};
#else
  return hn::IfThenElse(mask, yes, no);
#endif
}

// Truncates doubles known to fit 32 bits: one conversion, where Highway's
// DemoteTo first clamps every lane to the int32 range.
template <class DI, class VF>
HWY_INLINE hn::Vec<DI> TruncateInRange(DI di, VF v) {
#if HWY_ARCH_X86 && HWY_TARGET == HWY_SSE4
  (void)di;
  return hn::Vec<DI>{_mm_cvttpd_epi32(v.raw)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
  (void)di;
  return hn::Vec<DI>{_mm256_cvttpd_epi32(v.raw)};
#elif HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)
  (void)di;
  return hn::Vec<DI>{_mm512_cvttpd_epi32(v.raw)};
#else
  return hn::DemoteTo(di, v);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
