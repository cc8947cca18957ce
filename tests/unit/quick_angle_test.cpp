// The conversion map keeps a cheap first sx wherever QuickSxSpread proves that
// the exact atan2 would put sx in the same 1/256 cell. These tests check the
// two bounds that proof rests on, on dense samples: QuickHalfTurns against a
// long double atan2, and the first sx against the reference map's sx over
// whole rows of many calls, large widths, amount far from 1 and frameFit far
// outside [0, 1] among them; and that the vector versions give the scalar
// twin's bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "polar/polar_frame.h"
#include "polar/polar_math.h"
#include "polar/quick_angle.h"
#include "target_lanes.h"

namespace {

using narvolen::QuickHalfTurns;

constexpr long double kPiLong = 3.141592653589793238462643383279502884L;

uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

struct Pairs {
  std::vector<double> a, b;
  void Add(double x, double y) {
    a.push_back(x);
    b.push_back(y);
  }
};

// Every direction densely, at magnitudes across the range where the bound is
// to hold, both sector edges on either side, the axes and the diagonals.
Pairs DenseDirections() {
  Pairs p;
  const double magnitudes[] = {0x1p-990, 1e-300, 3e-7, 1.0, 1234.5, 1e9, 1e300, 0x1p1010};
  const int directions = 1 << 17;
  for (double m : magnitudes) {
    for (int i = 0; i < directions; ++i) {
      const double theta = (2.0 * i / directions - 1) * narvolen::kPi;
      p.Add(m * std::sin(theta), m * std::cos(theta));
    }
  }
  const double t = narvolen::kTanPiOver8;
  for (double m : {1e-300, 1.0, 777.0, 1e300}) {
    for (double edge : {t * m, m / t, m}) {
      double x = edge;
      for (int n = 0; n < 8; ++n) x = std::nextafter(x, 0.0);
      for (int n = 0; n < 16; ++n, x = std::nextafter(x, HUGE_VAL)) {
        for (double sa : {1.0, -1.0}) {
          for (double sb : {1.0, -1.0}) {
            p.Add(sa * x, sb * m);
            p.Add(sb * m, sa * x);
          }
        }
      }
    }
    for (double z : {0.0, -0.0}) {
      p.Add(z, m), p.Add(z, -m), p.Add(m, z), p.Add(-m, z);
    }
  }
  std::mt19937_64 random(903);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-990, 1010);
  for (int i = 0; i < 200000; ++i) {
    p.Add(std::ldexp(unit(random), exponent(random)), std::ldexp(unit(random), exponent(random)));
  }
  return p;
}

// ... and so does the angle of the mirror row, (a, -b), taken from h.
TEST(QuickAngle, StaysWithinItsBoundOfAtan2) {
  const Pairs p = DenseDirections();
  double worst = 0, worstMirror = 0;
  for (size_t i = 0; i < p.a.size(); ++i) {
    const double h = QuickHalfTurns(p.a[i], p.b[i]);
    const long double exact = atan2l(p.a[i], p.b[i]) / kPiLong;
    const double error = static_cast<double>(std::fabs(h - exact));
    ASSERT_LE(error, narvolen::kQuickHalfTurnsError) << "a " << p.a[i] << " b " << p.b[i];
    if (error > worst) worst = error;
    const double mirror = narvolen::QuickMirrorHalfTurns(h);
    const long double mirrorExact = atan2l(p.a[i], -p.b[i]) / kPiLong;
    const double mirrorError = static_cast<double>(std::fabs(mirror - mirrorExact));
    ASSERT_LE(mirrorError, narvolen::kQuickHalfTurnsError) << "mirror of a " << p.a[i] << " b " << p.b[i];
    ASSERT_EQ(std::signbit(mirror), std::signbit(p.a[i])) << "mirror of a " << p.a[i] << " b " << p.b[i];
    if (mirrorError > worstMirror) worstMirror = mirrorError;
  }
  // The bound is the fit's own error, not a loose estimate.
  EXPECT_GT(worst, narvolen::kQuickHalfTurnsError * 0.9);
  EXPECT_GT(worstMirror, narvolen::kQuickHalfTurnsError * 0.9);
}

TEST(QuickAngle, IsOddBitForBitAndNaNOnlyAtTheOrigin) {
  const Pairs p = DenseDirections();
  for (size_t i = 0; i < p.a.size(); ++i) {
    ASSERT_EQ(Bits(QuickHalfTurns(-p.a[i], p.b[i])), Bits(-QuickHalfTurns(p.a[i], p.b[i])))
        << "a " << p.a[i] << " b " << p.b[i];
  }
  for (double a : {0.0, -0.0}) {
    for (double b : {0.0, -0.0}) EXPECT_TRUE(std::isnan(QuickHalfTurns(a, b)));
  }
}

// The first sx of every column of many rows, as the vector paths form it,
// against the sx the reference map computes, for calls of every shape.
TEST(QuickAngle, FirstSxStaysWithinQuickSxSpreadOfTheReference) {
  const int32_t sizes[][2] = {{512, 512}, {1024, 1024}, {4096, 4096}, {3840, 2160}, {46340, 8},
                              {20000, 3001}, {7, 5}, {8, 6}, {1, 9}, {9, 1}};
  const double fits[] = {0, 1, 0.5, -7, 40, 1e5, -3e12};
  const double amounts[] = {1, 0.5, -3, 17, 1e-7, 2e6, -0.0, 1 + 0x1p-40};
  double worstShare = 0;
  int64_t points = 0;
  for (const auto& s : sizes) {
    const int32_t width = s[0], height = s[1];
    const int32_t rowStep = height > 24 ? height / 23 : 1;
    const int32_t columnStep = width > 2048 ? (width / 2048) | 1 : 1;
    std::vector<int32_t> rows = {height / 2, height - 1};
    for (int32_t j = 0; j < height; j += rowStep) rows.push_back(j);
    for (double fit : fits) {
      const narvolen::PolarFrame frame = narvolen::MakePolarFrame(width, height, fit);
      for (double amount : amounts) {
        const double lastColumn = static_cast<double>(width - 1), keep = 1 - amount;
        const double spread = narvolen::QuickSxSpread(frame.radiusX, frame.radiusY, lastColumn, amount,
                                                      keep, width);
        ASSERT_TRUE(std::isfinite(spread)) << width << "x" << height << " fit " << fit;
        const double c = (lastColumn * 0.5) * amount;
        for (int32_t j : rows) {
          const double b = (j - frame.centerY) * frame.radiusX;
          for (int32_t k = 0; k < width; k += columnStep) {
            const double a = (k - frame.centerX) * frame.radiusY;
            const double theta = narvolen::PolarAtan2(a, b);
            const double reference = (((theta / narvolen::kPi + 1) * lastColumn) * 0.5) * amount + keep * k;
            const double d = c + keep * k;
            const double first = QuickHalfTurns(a, b) * c + d;
            if (std::isnan(first)) {
              ASSERT_TRUE(a == 0 && b == 0) << "k " << k << " j " << j;
              continue;
            }
            const double distance = std::fabs(first - reference);
            ASSERT_LE(distance, spread) << width << "x" << height << " fit " << fit << " amount " << amount
                                        << " k " << k << " j " << j;
            if (distance / spread > worstShare) worstShare = distance / spread;
            ++points;
          }
        }
      }
    }
  }
  std::printf("%lld points, the farthest at %.3g of its spread\n", static_cast<long long>(points), worstShare);
}

// Frames for which the bound is not claimed send every point to the exact
// path, and so does a non-finite amount.
TEST(QuickAngle, SpreadIsInfiniteWhereTheBoundIsNotClaimed) {
  const double inf = HUGE_VAL, nan = std::nan("");
  const struct {
    double radiusX, radiusY, amount;
  } cases[] = {{0, 5, 1}, {5, 0, 1}, {1e-302, 5, 1}, {5, 1e302, 1}, {inf, 5, 1}, {5, nan, 1},
               {5, 5, inf}, {5, 5, nan}, {-5, -5, -inf}};
  for (const auto& c : cases) {
    const double spread = narvolen::QuickSxSpread(c.radiusX, c.radiusY, 9, c.amount, 1 - c.amount, 10);
    EXPECT_FALSE(spread <= 1e300) << c.radiusX << " " << c.radiusY << " " << c.amount;
  }
  EXPECT_TRUE(std::isfinite(narvolen::QuickSxSpread(-5, 5, 9, -1, 2, 10)));
}

class QuickAngleLanes : public ::testing::TestWithParam<narvolen_test::TargetLanes> {};

TEST_P(QuickAngleLanes, GiveTheBitsOfTheScalarTwin) {
  const narvolen_test::TargetLanes& lanes = GetParam();
  if (!narvolen_test::CpuRuns(lanes)) GTEST_SKIP() << "this CPU lacks " << lanes.name;
  Pairs p = DenseDirections();
  const double inf = HUGE_VAL, nan = std::nan("");
  for (double x : {0.0, -0.0, inf, -inf, nan, 1e-320, 1.0}) {
    for (double y : {0.0, -0.0, inf, -inf, nan, 1e-320, 1.0}) p.Add(x, y);
  }
  while (p.a.size() % 8 != 0) p.Add(1.0, 2.0);
  std::vector<double> out(p.a.size());
  lanes.halfTurns(p.a.data(), p.b.data(), out.data(), out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const double twin = QuickHalfTurns(p.a[i], p.b[i]);
    ASSERT_TRUE((std::isnan(out[i]) && std::isnan(twin)) || Bits(out[i]) == Bits(twin))
        << lanes.name << " a " << p.a[i] << " b " << p.b[i];
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, QuickAngleLanes, ::testing::ValuesIn(narvolen_test::CompiledTargetLanes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
