// The special values both maps depend on, from the maths functions in use:
// the library's and the reference's own, each held to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "polar/polar_math.h"
#include "reference/reference_frame.h"
#include "test_image.h"

namespace narvolen {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::SameBits;

struct Maths {
  const char* name;
  double (*atan2)(double, double) noexcept;
  double (*sin)(double) noexcept;
  double (*cos)(double) noexcept;
  double pi;
};
const Maths kMaths[] = {{"library", PolarAtan2, PolarSin, PolarCos, kPi},
                        {"reference", reference::Atan2, reference::Sin, reference::Cos, reference::kPi}};

TEST(PolarMathTest, Atan2SpecialValues) {
  const struct {
    double y, x, expected;
  } cases[] = {
      {+0.0, -1.0, 3.141592653589793},  {-0.0, -1.0, -3.141592653589793},
      {+0.0, -0.0, 3.141592653589793},  {-0.0, -0.0, -3.141592653589793},
      {+0.0, +0.0, +0.0},               {-0.0, +0.0, -0.0},
      {+0.0, 2.5, +0.0},                {-0.0, 2.5, -0.0},
      {1.0, +0.0, 1.5707963267948966},  {1.0, -0.0, 1.5707963267948966},
      {-1.0, +0.0, -1.5707963267948966}, {-1.0, -0.0, -1.5707963267948966},
  };
  for (const Maths& m : kMaths) {
    for (const auto& c : cases) {
      EXPECT_TRUE(SameBits(m.atan2(c.y, c.x), c.expected))
          << m.name << ": atan2(" << c.y << ", " << c.x << ") = " << m.atan2(c.y, c.x);
    }
    EXPECT_TRUE(std::isnan(m.atan2(kNaN, 1.0))) << m.name;
    EXPECT_TRUE(std::isnan(m.atan2(1.0, kNaN))) << m.name;
  }
}

// The maps divide atan2's angle by their pi, so a pixel straight above the
// centre (atan2 = +pi) lands exactly on the last column only when the two
// are the same double: the one nearest pi, whose bits are fixed here apart
// from any decimal spelling of it.
TEST(PolarMathTest, PiIsTheDoubleNearestPiAndAtan2Agrees) {
  for (const Maths& m : kMaths) {
    uint64_t bits;
    std::memcpy(&bits, &m.pi, sizeof bits);
    EXPECT_EQ(bits, 0x400921FB54442D18u) << m.name;
    EXPECT_TRUE(SameBits(m.atan2(+0.0, -1.0) / m.pi, 1.0)) << m.name;
    EXPECT_TRUE(SameBits(m.atan2(-0.0, -1.0) / m.pi, -1.0)) << m.name;
  }
}

TEST(PolarMathTest, SineAndCosineOfNonFiniteAreNaN) {
  for (const Maths& m : kMaths) {
    for (double x : {kNaN, kInf, -kInf}) {
      EXPECT_TRUE(std::isnan(m.sin(x))) << m.name << " " << x;
      EXPECT_TRUE(std::isnan(m.cos(x))) << m.name << " " << x;
    }
    EXPECT_TRUE(SameBits(m.sin(0.0), 0.0)) << m.name;
    EXPECT_EQ(m.cos(0.0), 1.0) << m.name;
  }
}

TEST(PolarMathTest, Atan2IsOddInItsFirstArgument) {
  for (const Maths& m : kMaths) {
    for (double y = -3.0; y <= 3.0; y += 0.37) {
      for (double x = -3.0; x <= 3.0; x += 0.41) {
        EXPECT_TRUE(SameBits(m.atan2(-y, x), -m.atan2(y, x))) << m.name << ": " << y << ", " << x;
      }
    }
  }
}

}  // namespace
}  // namespace narvolen
