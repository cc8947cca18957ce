/*
 * Checks that an image of 32-bit words splits into four integer planes, one per byte, and that
 * sampling those planes at real coordinates mixes up to four neighbours into one packed word. Most
 * tests go through Planes, which readies the weight table before it splits, so the sampling tests
 * need no setup of their own. Expected values are either worked out by hand or bounded by the
 * neighbouring pixels. Random images use fixed seeds, so a failing trial can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "reference/sampler.h"
#include "test_image.h"

namespace narvolen::testing {
namespace {

// Nothing is masked, so an argument above 255 would spill into the next byte.
uint32_t Bytes(uint32_t b3, uint32_t b2, uint32_t b1, uint32_t b0) {
  return b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

uint32_t ByteOf(uint32_t word, int k) { return (word >> (8 * k)) & 0xFF; }

// The second word has bytes 0x7F, 0x00, 0x80 and 0xFF from the lowest up; the last two must arrive
// as 128 and 255, not sign-extended to negative numbers.
TEST(SplitChannelsTest, PlaneKHoldsByteK) {
  const Image source = {0x04030201u, 0xFF80007Fu};
  Planes planes(source, 2, 1);
  for (int k = 0; k < 4; ++k) {
    for (int n = 0; n < 2; ++n) EXPECT_EQ(planes.get().plane[k][n], int32_t(ByteOf(source[n], k)));
  }
}

// Planes is bypassed here so that the canaries themselves are the destination.
TEST(SplitChannelsTest, NonPositiveSizesTouchNothing) {
  ChannelPlanes planes;
  int32_t canary[4][1] = {{-7}, {-7}, {-7}, {-7}};
  for (int k = 0; k < 4; ++k) planes.plane[k] = canary[k];
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-2, 5}, {5, -2}}) {
    SplitChannels(nullptr, w, h, planes);  // must not read the null source
  }
  for (auto& plane : canary) EXPECT_EQ(plane[0], -7);
}

// The expected bytes follow from weights 96, 96, 31 and 33 out of 256, in source order. Byte 0 is
// 255 in all but the first pixel: 160 * 255 / 256 = 159.4, cut to 159.
TEST(SampleBilinearTest, TwoByTwoMix) {
  const Image source = {Bytes(0, 0, 0, 0), Bytes(255, 0, 0, 255), Bytes(0, 255, 0, 255),
                        Bytes(255, 255, 255, 255)};
  Planes planes(source, 2, 2);
  EXPECT_EQ(SampleBilinear(planes.get(), 2, 2, 0.5, 0.25), Bytes(128, 63, 32, 159));
}

TEST(SampleBilinearTest, WholeAndAlmostWholePointsCopyAPixel) {
  const int32_t w = 5, h = 4;
  const Image source = RandomImage(w, h, 1);
  Planes planes(source, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // A whole point gives its own pixel the full weight of 256, so the division by 256 returns
      // the byte unchanged.
      EXPECT_EQ(SampleBilinear(planes.get(), w, h, x, y), At(source, w, x, y));
      if (x + 1 < w && y + 1 < h) {
        // Both fractions 255: the far corner takes all the weight.
        EXPECT_EQ(SampleBilinear(planes.get(), w, h, x + 0.999, y + 0.999),
                  At(source, w, x + 1, y + 1));
      }
    }
  }
}

TEST(SampleBilinearTest, LastColumnAndRowMixOnlyAlongTheOtherAxis) {
  const int32_t w = 3, h = 3;
  const Image source = RandomImage(w, h, 2);
  Planes planes(source, w, h);
  const uint32_t top = At(source, w, 2, 1), bottom = At(source, w, 2, 2);
  const uint32_t mixed = SampleBilinear(planes.get(), w, h, 2.0, 1.5);
  for (int k = 0; k < 4; ++k) {
    EXPECT_GE(ByteOf(mixed, k), std::min(ByteOf(top, k), ByteOf(bottom, k)));
    EXPECT_LE(ByteOf(mixed, k), std::max(ByteOf(top, k), ByteOf(bottom, k)));
  }
  // The corner pixel has no neighbour on either axis, and neither has the single pixel below.
  EXPECT_EQ(SampleBilinear(planes.get(), w, h, 2.0, 2.0), bottom);
  const Image single = {0x12345678u};
  Planes one(single, 1, 1);
  EXPECT_EQ(SampleBilinear(one.get(), 1, 1, 0.0, 0.0), 0x12345678u);
}

// The right pixel weighs 129 and the left 127 at the middle. Rising gives 255 * 129 / 256 = 128.5,
// cut to 128; falling gives 255 * 127 / 256 = 126.5, cut to 126.
TEST(SampleBilinearTest, RoundsDownSoHalfWayDependsOnDirection) {
  const Image rising = {0x00u, 0xFFu};
  const Image falling = {0xFFu, 0x00u};
  Planes up(rising, 2, 1), down(falling, 2, 1);
  EXPECT_EQ(SampleBilinear(up.get(), 2, 1, 0.5, 0.0), 128u);
  EXPECT_EQ(SampleBilinear(down.get(), 2, 1, 0.5, 0.0), 126u);
}

TEST(SampleBilinearTest, EachByteStaysWithinItsNeighboursAndAlone) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    // Widths run from 2 to 8 and heights from 2 to 6; as 7 and 5 share no factor, 35 trials in a
    // row meet every pairing.
    const int32_t w = 2 + trial % 7, h = 2 + trial % 5;
    const Image source = RandomImage(w, h, 100 + trial);
    Planes planes(source, w, h);
    const double sx = unit(random) * (w - 1), sy = unit(random) * (h - 1);
    const uint32_t result = SampleBilinear(planes.get(), w, h, sx, sy);
    const int32_t x0 = int32_t(sx), y0 = int32_t(sy);
    // The second corner is clamped as in the last column or row, where no further pixel exists.
    const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const uint32_t corners[] = {At(source, w, x0, y0), At(source, w, x1, y0),
                                At(source, w, x0, y1), At(source, w, x1, y1)};
    for (int k = 0; k < 4; ++k) {
      uint32_t lo = 255, hi = 0;
      for (uint32_t c : corners) lo = std::min(lo, ByteOf(c, k)), hi = std::max(hi, ByteOf(c, k));
      ASSERT_GE(ByteOf(result, k), lo) << "trial " << trial << " byte " << k;
      ASSERT_LE(ByteOf(result, k), hi) << "trial " << trial << " byte " << k;
    }
    // Setting one byte position to 255 everywhere changes no other position.
    Image saturated = source;
    const int k = trial % 4;
    for (uint32_t& word : saturated) word |= 0xFFu << (8 * k);
    Planes planesSaturated(saturated, w, h);
    const uint32_t other = SampleBilinear(planesSaturated.get(), w, h, sx, sy);
    // Comparing with byte k masked out shows any carry or borrow between neighbouring bytes.
    ASSERT_EQ(other & ~(0xFFu << (8 * k)), result & ~(0xFFu << (8 * k))) << "trial " << trial;
    ASSERT_EQ(ByteOf(other, k), 255u);
  }
}

// Weights that sum to 256 give p * 256 / 256 = p; a sum of 255 would already darken flat areas by
// one.
TEST(SampleBilinearTest, UniformNeighboursGiveThatPixel) {
  const Image source(12, 0xA1B2C3D4u);
  Planes planes(source, 4, 3);
  for (double sx : {0.0, 0.3, 1.5, 2.99, 3.0}) {
    for (double sy : {0.0, 0.71, 1.5, 2.0}) {
      EXPECT_EQ(SampleBilinear(planes.get(), 4, 3, sx, sy), 0xA1B2C3D4u) << sx << ", " << sy;
    }
  }
}

}  // namespace
}  // namespace narvolen::testing
