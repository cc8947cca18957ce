// The block sampler, once for every instruction set: preparing source points
// (prepare_points-inl.h) and sampling them, four bytes per pixel straight
// from the source words.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resample/block_sampler.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>
#include <cstring>

#include "resample/block_sampler-inl.h"
#include "resample/prepare_points-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using Bytes16 = hn::FixedTag<uint8_t, 16>;
using Bytes8 = hn::FixedTag<uint8_t, 8>;
using Pairs16 = hn::FixedTag<int16_t, 8>;
// One sample's four channel sums, one per 32-bit lane.
using Sums32 = hn::FixedTag<int32_t, 4>;

// Two of the sampler's steps leave Highway's ops for x86 intrinsics, where
// Highway's form costs instructions in the hot loop; every other target
// takes Highway's form.
//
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

// One sample's four channel sums, each at most 255 * 256. The pair
// (p00 p10) widened to 16 bits as (p00 p10) per channel and multiplied and
// summed in pairs with (w00 w10), the pair below with (w01 w11), and the two
// added. Bytes are at most 255, so every product and sum is exact in 32 bits.
HWY_INLINE hn::Vec<Sums32> SampleSums(const uint8_t* pixels, int32_t index, int32_t below,
                                      const uint32_t* topWeights, const uint32_t* bottomWeights) {
  const Bytes8 d8;
  const Bytes16 d16Bytes;
  const Pairs16 d16;
  const Sums32 d32;
  // Byte k of the left pixel, then of the right one, each widened to 16 bits.
  alignas(16) static constexpr uint8_t kWiden[16] = {0, 0x80, 4, 0x80, 1, 0x80, 5, 0x80,
                                                     2, 0x80, 6, 0x80, 3, 0x80, 7, 0x80};
  const auto widen = hn::Load(d16Bytes, kWiden);
  const auto top = hn::BitCast(d16, hn::TableLookupBytesOr0(hn::LoadU(d8, pixels + 4 * static_cast<size_t>(index)), widen));
  const auto bottom = hn::BitCast(d16, hn::TableLookupBytesOr0(hn::LoadU(d8, pixels + 4 * static_cast<size_t>(below)), widen));
  const auto upperWeights = hn::BitCast(d16, Broadcast32(d32, topWeights));
  const auto lowerWeights = hn::BitCast(d16, Broadcast32(d32, bottomWeights));
  auto odd = hn::Zero(d32);
  auto sums = hn::ReorderWidenMulAccumulate(d32, top, upperWeights, hn::Zero(d32), odd);
  sums = hn::ReorderWidenMulAccumulate(d32, bottom, lowerWeights, sums, odd);
  return hn::RearrangeToOddPlusEven(sums, odd);
}

HWY_INLINE void StoreOneWord(hn::Vec<Sums32> s, uint8_t* out) {
  const hn::FixedTag<uint8_t, 4> dWord;
  hn::StoreU(hn::DemoteTo(dWord, hn::ShiftRight<8>(s)), dWord, out);
}

}  // namespace

bool PreparePoints(const double* sx, const double* sy, int32_t count, const PointBounds& bounds,
                   BlockPoints& points, int32_t first) noexcept {
  const PointsTag df;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
  bool anyInside = false;
  for (int32_t i = 0; i < count; i += 2 * lanes) {
    anyInside |= PrepareStep(df, hn::LoadU(df, sx + i), hn::LoadU(df, sy + i), hn::LoadU(df, sx + i + lanes),
                             hn::LoadU(df, sy + i + lanes), bounds, points, first + i);
  }
  return anyInside;
}

// Four samples at a time, which share their packing.
void SampleRun(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t count,
               uint8_t* out) noexcept {
  const int32_t* index = points.index + first;
  const int32_t* below = points.below + first;
  const uint32_t* top = points.topWeights + first;
  const uint32_t* bottom = points.bottomWeights + first;
#if HWY_TARGET == HWY_EMU128
  // The portable target emulates every vector op lane by lane, so the byte
  // lookup, the widening multiply-add and the packing would take many times
  // the instructions of the same sums in plain integer code.
  for (int32_t n = 0; n < count; ++n) {
    const uint8_t* upper = pixels + 4 * static_cast<size_t>(index[n]);
    const uint8_t* lower = pixels + 4 * static_cast<size_t>(below[n]);
    const int32_t w00 = top[n] & 0xFFFF, w10 = top[n] >> 16, w01 = bottom[n] & 0xFFFF, w11 = bottom[n] >> 16;
    uint8_t word[4];
    for (int k = 0; k < 4; ++k) {
      const int32_t sum = w00 * upper[k] + w10 * upper[4 + k] + w01 * lower[k] + w11 * lower[4 + k];
      word[k] = static_cast<uint8_t>(sum >> 8);  // at most 255 * 256
    }
    std::memcpy(out + n * 4, word, sizeof word);
  }
#else
  auto sums = [&](int32_t n) HWY_ATTR { return SampleSums(pixels, index[n], below[n], top + n, bottom + n); };
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) StoreFourWords(sums(n), sums(n + 1), sums(n + 2), sums(n + 3), out + n * 4);
  for (; n < count; ++n) StoreOneWord(sums(n), out + n * 4);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();
