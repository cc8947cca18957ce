// The special values both maps depend on, from the maths functions in use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "polar/polar_math.h"

namespace narvolen {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares bits because == takes +0.0 and -0.0 for equal, and the sign of a zero matters here.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The sign of a zero y picks +pi or -pi when x is negative. For a pixel straight above the centre,
// that decides whether the conversion map reads the last column or the first.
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
  for (const auto& c : cases) {
    EXPECT_TRUE(SameBits(PolarAtan2(c.y, c.x), c.expected))
        << "atan2(" << c.y << ", " << c.x << ") = " << PolarAtan2(c.y, c.x);
  }
  EXPECT_TRUE(std::isnan(PolarAtan2(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(PolarAtan2(1.0, kNaN)));
  // The same double as the table's pi, so theta / kPi is exactly 1 there and sx lands exactly on
  // the last column.
  EXPECT_EQ(kPi, 3.141592653589793);
}

TEST(PolarMathTest, SineAndCosineOfNonFiniteAreNaN) {
  for (double x : {kNaN, kInf, -kInf}) {
    EXPECT_TRUE(std::isnan(PolarSin(x))) << x;
    EXPECT_TRUE(std::isnan(PolarCos(x))) << x;
  }
  EXPECT_TRUE(SameBits(PolarSin(0.0), 0.0));
  EXPECT_EQ(PolarCos(0.0), 1.0);
}

// Negating y must flip just the sign bit, so directions left and right of the vertical get exactly
// opposite angles.
TEST(PolarMathTest, Atan2IsOddInItsFirstArgument) {
  for (double y = -3.0; y <= 3.0; y += 0.37) {
    for (double x = -3.0; x <= 3.0; x += 0.41) {
      EXPECT_TRUE(SameBits(PolarAtan2(-y, x), -PolarAtan2(y, x))) << y << ", " << x;
    }
  }
}

}  // namespace
}  // namespace narvolen
