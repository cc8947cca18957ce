// The conversion map keeps a cheap first sx wherever QuickSxSpread proves that
// the exact atan2 would put sx in the same 1/256 cell. These tests check the
// two bounds that proof rests on, on dense samples: QuickHalfTurns against a
// long double atan2, and the sx of every path's row kernel against the
// reference map's sx over whole rows of many calls, large widths, amount far
// from 1 and frameFit far outside [0, 1] among them; and that the vector
// versions give the scalar twin's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "polar/polar_frame.h"
#include "polar/polar_kernels.h"
#include "polar/polar_math.h"
#include "polar/quick_angle.h"
#include "polar/test_entry_points.h"
#include "resample/block_points.h"
#include "target_lanes.h"
#include "test_image.h"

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

// The conversion's terms of one call as the driver gives them to a path's
// row kernel, and one row's source points as the kernel computes them: the
// row j and, when it has one, its mirror row height - j, computed together.
struct KernelRows {
  std::vector<double> sx, sy, sxMirror, syMirror;
};
class RowKernelCall {
 public:
  RowKernelCall(int32_t width, int32_t height, const narvolen::PolarFrame& frame, double amount, double spread)
      : columns_(narvolen::PaddedColumns(width)), height_(height), frame_(frame), keep_(1 - amount),
        radius_(columns_), thetaY_(columns_), keepK_(columns_), d_(columns_) {
    const double lastColumn = width - 1, turnScale = (lastColumn * 0.5) * amount;
    for (size_t k = 0; k < columns_; ++k) {
      const double dx = static_cast<int32_t>(k) - frame.centerX;
      radius_[k] = dx * dx / (frame.radiusX * frame.radiusX);
      thetaY_[k] = dx * frame.radiusY;
      keepK_[k] = keep_ * static_cast<int32_t>(k);
      d_[k] = turnScale + keepK_[k];
    }
    terms_ = {radius_.data(), thetaY_.data(), keepK_.data(), d_.data(), lastColumn, static_cast<double>(height - 1),
              amount, turnScale, 256.0 * spread, width};
  }

  KernelRows Run(const narvolen::PolarKernels& kernels, int32_t j, bool mirrored) const {
    std::vector<double> rowTurn(columns_), mirrorTurn(columns_);
    std::vector<int32_t> exact(columns_);
    KernelRows out{std::vector<double>(columns_), std::vector<double>(columns_), std::vector<double>(columns_),
                   std::vector<double>(columns_)};
    const narvolen::ConversionRowTerms row = RowTerms(j), mirror = RowTerms(height_ - j);
    kernels.conversionRows(terms_, row, mirrored ? &mirror : nullptr,
                           {rowTurn.data(), mirrorTurn.data(), exact.data()},
                           {out.sx.data(), out.sy.data(), mirrored ? out.sxMirror.data() : nullptr,
                            mirrored ? out.syMirror.data() : nullptr});
    return out;
  }

 private:
  narvolen::ConversionRowTerms RowTerms(int32_t j) const {
    const double dy = j - frame_.centerY;
    return {dy * dy / (frame_.radiusY * frame_.radiusY), dy * frame_.radiusX, j * keep_};
  }

  size_t columns_;
  int32_t height_;
  narvolen::PolarFrame frame_;
  double keep_;
  std::vector<double> radius_, thetaY_, keepK_, d_;
  narvolen::ConversionTerms terms_{};
};

// The sx of every column of many rows, as each path's row kernel gives it
// (the quick sx, or the exact one where the kernel is unsure), against the
// sx the reference map computes, for calls of every shape: within
// QuickSxSpread wherever sy passes the range test (elsewhere the point is
// outside whatever its sx, and the kernel may skip the angle). Rows and
// their mirror rows both, as the driver pairs them.
TEST(QuickAngle, EveryPathsSxStaysWithinQuickSxSpreadOfTheReference) {
  const int32_t sizes[][2] = {{512, 512}, {1024, 1024}, {4096, 4096}, {3840, 2160}, {46340, 8},
                              {20000, 3001}, {7, 5}, {8, 6}, {1, 9}, {9, 1}};
  const double fits[] = {0, 1, 0.5, -7, 40, 1e5, -3e12};
  const double amounts[] = {1, 0.5, -3, 17, 1e-7, 2e6, -0.0, 1 + 0x1p-40};
  const std::vector<narvolen::PolarPath> paths = narvolen::testing::AvailablePaths();
  double worstShare = 0;
  int64_t points = 0;
  for (const auto& s : sizes) {
    const int32_t width = s[0], height = s[1], topEnd = height / 2 + 1;
    const int32_t columnStep = width > 2048 ? (width / 2048) | 1 : 1;
    // Upper rows, each with its mirror row where it has one: the kernel
    // computes whole rows, so the widest images take only the first and the
    // last mirrored pair.
    std::vector<int32_t> rows = {1, height - topEnd};
    if (width <= 4096) {
      rows.push_back(0);
      rows.push_back(height / 2);
      for (int32_t j = 1; j < topEnd; j += std::max(1, topEnd / 6)) rows.push_back(j);
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int32_t j) { return j >= topEnd; }), rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (double fit : fits) {
      const narvolen::PolarFrame frame = narvolen::MakePolarFrame(width, height, fit);
      for (double amount : amounts) {
        const double lastColumn = static_cast<double>(width - 1), keep = 1 - amount;
        const double spread = narvolen::QuickSxSpread(frame.radiusX, frame.radiusY, lastColumn, amount,
                                                      keep, width);
        ASSERT_TRUE(std::isfinite(spread)) << width << "x" << height << " fit " << fit;
        const RowKernelCall call(width, height, frame, amount, spread);
        for (int32_t upper : rows) {
          const bool mirrored = upper >= 1 && upper <= height - topEnd;
          std::vector<KernelRows> got;
          for (narvolen::PolarPath path : paths) got.push_back(call.Run(narvolen::PolarPathKernels(path), upper, mirrored));
          for (int half = 0; half < (mirrored ? 2 : 1); ++half) {
            const int32_t j = half == 0 ? upper : height - upper;
            const double b = (j - frame.centerY) * frame.radiusX;
            for (int32_t k = 0; k < width; k += columnStep) {
              const double a = (k - frame.centerX) * frame.radiusY;
              const double theta = narvolen::PolarAtan2(a, b);
              const double reference = (((theta / narvolen::kPi + 1) * lastColumn) * 0.5) * amount + keep * k;
              for (size_t p = 0; p < paths.size(); ++p) {
                const double sx = (half == 0 ? got[p].sx : got[p].sxMirror)[k];
                const double sy = (half == 0 ? got[p].sy : got[p].syMirror)[k];
                if (!(0 <= sy && sy <= height - 1)) continue;
                const double distance = std::fabs(sx - reference);
                ASSERT_LE(distance, spread) << narvolen::PolarPathName(paths[p]) << " " << width << "x" << height
                                            << " fit " << fit << " amount " << amount << " k " << k << " j " << j;
                if (distance / spread > worstShare) worstShare = distance / spread;
                ++points;
              }
            }
          }
        }
      }
    }
  }
  std::printf("%lld points on %zu paths, the farthest at %.3g of its spread\n", static_cast<long long>(points),
              paths.size(), worstShare);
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
