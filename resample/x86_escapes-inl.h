// The few places where the kernels leave Highway's ops for x86 intrinsics
// or an instruction of their own, each where Highway's form of the same
// operation costs instructions in a hot loop; every other target, and any
// other compiler, takes Highway's form. Included per target (Highway's
// foreach_target), inside the includer's HWY_NAMESPACE.
#if defined(NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
#undef NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
#else
#define NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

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

using Sums32 = hn::FixedTag<int32_t, 4>;

// The 32 bits at p in every lane: with AVX one broadcast from memory, where
// Highway's Set of a loaded value takes a load and a broadcast.
HWY_INLINE hn::Vec<Sums32> Broadcast32(Sums32 d, const uint32_t* p) {
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)
  (void)d;
  return hn::Vec<Sums32>{_mm_castps_si128(_mm_broadcast_ss(reinterpret_cast<const float*>(p)))};
#else
  return hn::Set(d, static_cast<int32_t>(*p));
#endif
}

// Stores byte 1 of each lane of four vectors of sums (each sum fits 16
// bits) as 16 consecutive bytes: on x86 two unsigned packs and one shift per
// pair, half the instructions of Highway's demotions.
HWY_INLINE void StoreFourWords(hn::Vec<Sums32> s0, hn::Vec<Sums32> s1, hn::Vec<Sums32> s2,
                               hn::Vec<Sums32> s3, uint8_t* out) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
  const __m128i s01 = _mm_srli_epi16(_mm_packus_epi32(s0.raw, s1.raw), 8);
  const __m128i s23 = _mm_srli_epi16(_mm_packus_epi32(s2.raw, s3.raw), 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(s01, s23));
#else
  const hn::FixedTag<uint8_t, 4> dWord;
  hn::StoreU(hn::DemoteTo(dWord, hn::ShiftRight<8>(s0)), dWord, out);
  hn::StoreU(hn::DemoteTo(dWord, hn::ShiftRight<8>(s1)), dWord, out + 4);
  hn::StoreU(hn::DemoteTo(dWord, hn::ShiftRight<8>(s2)), dWord, out + 8);
  hn::StoreU(hn::DemoteTo(dWord, hn::ShiftRight<8>(s3)), dWord, out + 12);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_RESAMPLE_X86_ESCAPES_INL_H_
