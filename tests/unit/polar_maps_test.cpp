/*
 * Checks the frame geometry and the two reference polar maps against points worked out by hand. A
 * frame turns a size and a fit into a centre and two semi-axes; a map uses it to find a source
 * point for each destination pixel, then samples there or writes 0 when the point is outside.
 * Images without zero bytes let a test tell those two outcomes apart, and SampleAt supplies the
 * expected colour for a point between pixels. Later tests cover identity, degenerate frames, empty
 * sizes and repeated calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "polar/polar_frame.h"
#include "reference/reference_frame.h"
#include "reference/sampler.h"
#include "test_image.h"

namespace narvolen::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every byte in 1..255, so a sampled pixel is never 0 and a 0 means outside.
Image NonZeroImage(int32_t width, int32_t height, uint64_t seed) {
  Image image = RandomImage(width, height, seed);
  // Sets the lowest bit of each of the four bytes, so 0x00FF1000 becomes 0x01FF1101.
  for (uint32_t& word : image) word |= 0x01010101u;
  return image;
}

uint32_t SampleAt(const Image& source, int32_t w, int32_t h, double sx, double sy) {
  // The planes need a name here: they must stay alive while SampleBilinear reads through
  // planes.get().
  Planes planes(source, w, h);
  return SampleBilinear(planes.get(), w, h, sx, sy);
}

// The library's frame (which the paths use) and the reference's own, each
// held to the same known values, and to each other bit for bit on a table
// of sizes and fits in and far outside [0, 1].
TEST(PolarFrameTest, CentreAndSemiAxes) {
  // Copies the library's fields into the reference's type so that one loop can drive both. The
  // unary + below turns the lambda into a plain function pointer; both list elements must have the
  // same type, and noexcept is part of that type.
  auto library = [](int32_t w, int32_t h, double fit) noexcept {
    const PolarFrame f = MakePolarFrame(w, h, fit);
    return reference::Frame{f.centerX, f.centerY, f.radiusX, f.radiusY};
  };
  for (auto make : {+library, &reference::MakeFrame}) {
    // Half of 8 x 6 is 4 and 3, whose diagonal is exactly 5, so the results can be compared with
    // ==.
    const reference::Frame circle = make(8, 6, 0.0);
    EXPECT_EQ(circle.centerX, 4.0);
    EXPECT_EQ(circle.centerY, 3.0);
    EXPECT_EQ(circle.radiusX, 5.0);
    EXPECT_EQ(circle.radiusY, 5.0);
    const reference::Frame inscribed = make(8, 6, 1.0);
    EXPECT_EQ(inscribed.radiusX, 4.0);
    EXPECT_EQ(inscribed.radiusY, 3.0);
    // For width 6 and height 8, radiusX goes from 5 at fit 0 to 3 at fit 1, hence 5 - 2 * 2.5 = 0.
    EXPECT_EQ(make(6, 8, 2.5).radiusX, 0.0);
  }
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 7}, {17, 5}, {640, 480}, {3840, 2160}, {46340, 46340}}) {
    for (double fit : {0.0, 0.25, 1.0 / 3, 1.0, -2.5, 7.0, 1e300, kNaN, kInf}) {
      const reference::Frame want = reference::MakeFrame(w, h, fit), got = library(w, h, fit);
      for (auto field : {&reference::Frame::centerX, &reference::Frame::centerY, &reference::Frame::radiusX,
                         &reference::Frame::radiusY}) {
        // Bits are compared because a NaN field would never equal itself under ==, and == would
        // not tell 0.0 from -0.0.
        EXPECT_TRUE(SameBits(got.*field, want.*field)) << w << "x" << h << " frameFit " << fit;
      }
    }
  }
}

TEST(PolarFrameTest, RangeTestIsInclusiveAndRejectsNonFinite) {
  using reference::IsInsideSource;
  EXPECT_TRUE(IsInsideSource(0.0, 0.0, 4, 3));
  EXPECT_TRUE(IsInsideSource(3.0, 2.0, 4, 3));
  EXPECT_TRUE(IsInsideSource(-0.0, 1.0, 4, 3));
  // The next double above 3, the last column of a width of 4: the limit has no tolerance.
  EXPECT_FALSE(IsInsideSource(3.0000000000000004, 2.0, 4, 3));
  EXPECT_FALSE(IsInsideSource(-1e-300, 0.0, 4, 3));
  EXPECT_FALSE(IsInsideSource(1.0, 2.0000000000000004, 4, 3));
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(IsInsideSource(bad, 1.0, 4, 3));
    EXPECT_FALSE(IsInsideSource(1.0, bad, 4, 3));
  }
}

TEST(PolarConversionMapTest, FourByFourInscribed) {
  const Image source = NonZeroImage(4, 4, 7);
  const Image out = RunMap(PolarConversionMapReference, source, 4, 4, 1.0, 1.0);
  EXPECT_EQ(At(out, 4, 2, 0), At(source, 4, 3, 3));  // straight up: theta = +pi, r = 1
  // Centre and semi-axes are all 2, so the corner (0, 0) has r = sqrt(2) and sy = 3 * 1.414 =
  // 4.24, past the last row, 3.
  for (auto [x, y] : {std::pair{0, 0}, {3, 0}, {0, 3}}) EXPECT_EQ(At(out, 4, x, y), 0u);
  EXPECT_NE(At(out, 4, 3, 3), 0u);
  // At the centre r is 0 and atan2(0, 0) is 0, which falls in the middle of the columns: (0 + 1) *
  // 3 * 0.5 = 1.5.
  EXPECT_EQ(At(out, 4, 2, 2), SampleAt(source, 4, 4, 1.5, 0.0));   // the centre
  // Here theta = -pi/2 and r = 1, so sx = (-0.5 + 1) * 3 * 0.5 = 0.75 and sy = 3.
  EXPECT_EQ(At(out, 4, 0, 2), SampleAt(source, 4, 4, 0.75, 3.0));  // straight left
}

TEST(PolarConversionMapTest, EightBySixOutsidePixels) {
  const Image source = NonZeroImage(8, 6, 8);
  const Image circle = RunMap(PolarConversionMapReference, source, 8, 6, 0.0, 1.0);
  // The farthest pixel, (0, 0), is 5 from the centre, so r = 1 and sy = 5, the last row, which
  // still counts as inside.
  for (uint32_t word : circle) EXPECT_NE(word, 0u);

  const Image inscribed = RunMap(PolarConversionMapReference, source, 8, 6, 1.0, 1.0);
  // The set is lopsided because the centre is pixel (4, 3), not the middle of the pixel grid.
  // Pixel (1, 1) only just misses: 9/16 + 4/9 = 1.007, while (4, 0) and (0, 3) have r = 1 and are
  // sampled.
  const std::set<std::pair<int, int>> outside = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0},
                                                 {6, 0}, {7, 0}, {0, 1}, {1, 1}, {7, 1},
                                                 {0, 2}, {0, 4}, {0, 5}, {1, 5}, {7, 5}};
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(At(inscribed, 8, x, y) == 0, outside.count({x, y}) == 1) << x << ", " << y;
    }
  }
}

TEST(PolarInversionMapTest, FourByFourInscribed) {
  const Image source = NonZeroImage(4, 4, 9);
  const Image out = RunMap(PolarInversionMapReference, source, 4, 4, 1.0, 1.0);
  // Row 0 has radius 0, so all its columns read the centre, (2, 2).
  for (int x = 0; x < 4; ++x) EXPECT_EQ(At(out, 4, x, 0), At(source, 4, 2, 2));
  // Column 2 has phi = pi/3 and row 2 has t = 2/3, so sx = 2 + 0.866 * 1.333 = 3.15, beyond column
  // 3.
  EXPECT_EQ(At(out, 4, 2, 2), 0u);
  EXPECT_EQ(At(out, 4, 2, 3), 0u);
}

TEST(PolarInversionMapTest, FiveByFiveInscribed) {
  const Image source = NonZeroImage(5, 5, 10);
  const Image out = RunMap(PolarInversionMapReference, source, 5, 5, 1.0, 1.0);
  // Column 2 of 5 has phi = 0, so sx stays at 2.5 and sy grows by 2.5 / 4 = 0.625 a row.
  EXPECT_EQ(At(out, 5, 2, 0), SampleAt(source, 5, 5, 2.5, 2.5));
  EXPECT_EQ(At(out, 5, 2, 1), SampleAt(source, 5, 5, 2.5, 3.125));
  EXPECT_EQ(At(out, 5, 2, 2), SampleAt(source, 5, 5, 2.5, 3.75));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      // At row 3 column 2 reaches sy = 4.375 and column 3 reaches sx = 4.375, both past 4. Columns
      // 0, 1 and 4 move towards 0 instead and end on it at row 4, which is still inside.
      const bool expectOutside = (x == 2 || x == 3) && y >= 3;
      EXPECT_EQ(At(out, 5, x, y) == 0, expectOutside) << x << ", " << y;
    }
  }
}

// The inverse map's source point, put through the forward map's formulas,
// lands back on the destination pixel it came from.
TEST(PolarInversionMapTest, ForwardMapUndoesInverseGeometry) {
  const int32_t w = 16, h = 9;
  const reference::Frame f = reference::MakeFrame(w, h, 1.0);
  // Row 0 is left out because all its columns meet at the centre, where the angle is lost.
  for (int32_t j = 1; j < h; ++j) {
    // Column 0 is left out because phi = -pi and +pi are the same direction: its dx rounds to +0,
    // so atan2 gives +pi and the way back ends at column 15.
    for (int32_t k = 1; k < w; ++k) {
      const double t = j / double(h - 1);
      const double phi = ((double(k + k) / (w - 1)) - 1) * reference::kPi;
      const double sx = std::sin(phi) * (f.radiusX * t) + f.centerX;
      const double sy = std::cos(phi) * (t * f.radiusY) + f.centerY;
      const double dx = sx - f.centerX, dy = sy - f.centerY;
      const double r = std::sqrt(dy * dy / (f.radiusY * f.radiusY) + dx * dx / (f.radiusX * f.radiusX));
      const double theta = std::atan2(dx * f.radiusY, dy * f.radiusX);
      const double backK = (theta / reference::kPi + 1) * (w - 1) * 0.5;
      const double backJ = (h - 1) * r;
      EXPECT_NEAR(backK, k, 1e-12) << k << ", " << j;
      EXPECT_NEAR(backJ, j, 1e-12) << k << ", " << j;
    }
  }
}

TEST(PolarMapsTest, AmountZeroCopiesTheSource) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {6, 1}, {2, 2}, {7, 4}, {16, 9}}) {
    const Image source = RandomImage(w, h, 11 + w * 31 + h);
    for (double fit : {0.0, 0.25, 0.5, 1.0}) {
      EXPECT_EQ(RunMap(PolarConversionMapReference, source, w, h, fit, 0.0), source) << w << "x" << h;
      // With one row or column the inverse map's point is NaN, and multiplying by an amount of 0
      // keeps it NaN, so no copy comes out.
      if (w >= 2 && h >= 2) {
        EXPECT_EQ(RunMap(PolarInversionMapReference, source, w, h, fit, 0.0), source) << w << "x" << h;
      }
    }
  }
}

TEST(PolarMapsTest, UniformImageStaysUniformWhereSampled) {
  std::mt19937_64 random(12);
  // The range reaches past [0, 1] on both sides, so points outside the source are expected and 0
  // is accepted below.
  std::uniform_real_distribution<double> param(-0.5, 1.5);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t w = 1 + int32_t(random() % 20), h = 1 + int32_t(random() % 20);
    // The four bytes differ, so mixing up channels would also show.
    const Image source(size_t(w) * h, 0x80FF0137u);
    const double fit = param(random), amount = param(random);
    for (MapFunction map : {PolarConversionMapReference, PolarInversionMapReference}) {
      for (uint32_t word : RunMap(map, source, w, h, fit, amount)) {
        ASSERT_TRUE(word == 0 || word == 0x80FF0137u) << "trial " << trial;
      }
    }
  }
}

TEST(PolarMapsTest, DegenerateGeometryGivesZeroes) {
  const Image source = NonZeroImage(6, 8, 13);
  const Image zeroes(source.size(), 0);
  for (double bad : {kNaN, kInf, -kInf}) {
    for (MapFunction map : {PolarConversionMapReference, PolarInversionMapReference}) {
      EXPECT_EQ(RunMap(map, source, 6, 8, bad, 1.0), zeroes) << "frameFit " << bad;
      // An infinite amount makes 1 - amount infinite with the opposite sign, so the forward map's
      // weighted sum is NaN.
      EXPECT_EQ(RunMap(map, source, 6, 8, 1.0, bad), zeroes) << "amount " << bad;
    }
  }
  // radiusX is 0: the forward map's radii are all infinite or NaN, while the
  // inverse map collapses onto the vertical through the centre and samples.
  EXPECT_EQ(RunMap(PolarConversionMapReference, source, 6, 8, 2.5, 1.0), zeroes);
  // Amount 0 does not bring the source back: 0 times an infinite or NaN radius is NaN.
  EXPECT_EQ(RunMap(PolarConversionMapReference, source, 6, 8, 2.5, 0.0), zeroes);
  // radiusY is 5 - 1 * 2.5 = 2.5 around a centre of (3, 4), so sy stays between 1.5 and 6.5,
  // within 0 to 7.
  for (uint32_t word : RunMap(PolarInversionMapReference, source, 6, 8, 2.5, 1.0)) EXPECT_NE(word, 0u);
  // A single row or column leaves the inverse map's angle or radius 0 / 0.
  for (double amount : {0.0, 0.5, 1.0}) {
    EXPECT_EQ(RunMap(PolarInversionMapReference, Image(5, 7), 5, 1, 1.0, amount), Image(5, 0));
    EXPECT_EQ(RunMap(PolarInversionMapReference, Image(5, 7), 1, 5, 1.0, amount), Image(5, 0));
  }
}

TEST(PolarMapsTest, NegativeSemiAxesStillSample) {
  // frameFit 5 on a square makes both semi-axes negative; the inverse map
  // mirrors its points through the centre and keeps sampling.
  const int32_t n = 9;
  // Guards the premise: half the side is 4.5 and half the diagonal 6.36, so fit 5 gives 6.36 -
  // 1.86 * 5, about -2.96.
  ASSERT_LT(reference::MakeFrame(n, n, 5.0).radiusX, 0.0);
  const Image source = NonZeroImage(n, n, 14);
  const Image out = RunMap(PolarInversionMapReference, source, n, n, 5.0, 1.0);
  for (uint32_t word : out) EXPECT_NE(word, kGarbage);
  // The radius is 0 in row 0, so the sign of the semi-axes drops out and the centre is read.
  for (int x = 0; x < n; ++x) EXPECT_EQ(At(out, n, x, 0), SampleAt(source, n, n, 4.5, 4.5));
}

TEST(PolarMapsTest, NonPositiveSizesWriteNothing) {
  for (MapFunction map : {PolarConversionMapReference, PolarInversionMapReference}) {
    // The product of the last pair is positive in 64 bits, so testing width times height alone
    // would not reject it.
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-3, 4}, {4, -3}, {INT32_MIN, INT32_MIN}}) {
      uint32_t canary = kGarbage;
      // The planes are empty and the destination is a single word, so the map has to return before
      // it touches either.
      ChannelPlanes none;
      map(none, reinterpret_cast<uint8_t*>(&canary), w, h, 1.0, 1.0);
      EXPECT_EQ(canary, kGarbage) << w << "x" << h;
    }
  }
}

TEST(PolarMapsTest, RepeatedRunsAgree) {
  const Image source = RandomImage(13, 11, 15);
  for (MapFunction map : {PolarConversionMapReference, PolarInversionMapReference}) {
    const Image first = RunMap(map, source, 13, 11, 0.3, 0.8);
    // Runs the other map with other parameters in between, so that state kept from one call to the
    // next would change the second result.
    RunMap(map == PolarConversionMapReference ? PolarInversionMapReference : PolarConversionMapReference, source, 13, 11, 1.0, 1.0);
    EXPECT_EQ(RunMap(map, source, 13, 11, 0.3, 0.8), first);
  }
}

}  // namespace
}  // namespace narvolen::testing
