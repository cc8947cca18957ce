// The vector paths call SLEEF's SSE4, AVX and AVX-512 siblings where the
// reference calls the scalar purec functions; they must agree to the bit on
// special values, on random doubles of every magnitude and on the very
// arguments the maps produce. The mirror sharing of PolarConversionMap also
// needs atan2 to be odd in its first argument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "polar/polar_frame.h"
#include "polar/polar_math.h"
#include "target_lanes.h"

namespace {

using narvolen::kPi;

uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// NaNs compare equal whatever their payload: any NaN fails the range test.
bool SameResult(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

std::vector<double> SpecialValues() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double least = std::numeric_limits<double>::min();
  const double most = std::numeric_limits<double>::max();
  std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, inf, -inf, nan, -nan, tiny, -tiny, least,
                           -least, most, -most, kPi, -kPi, kPi / 2, -kPi / 2, kPi / 4, 3 * kPi / 4, 1e-300,
                           1e300, 1e15, -1e15, 1e22, 6.5e8, std::nextafter(kPi, 0.0), std::nextafter(kPi, 4.0)};
  return v;
}

// The doubles the maps hand to atan2 (dx * radiusY, dy * radiusX) and to sin
// and cos (phi) for a range of sizes and frameFit values.
void MapArguments(std::vector<double>& atanY, std::vector<double>& atanX, std::vector<double>& phi) {
  const int sizes[][2] = {{1, 1}, {2, 3}, {4, 4}, {5, 5}, {8, 6}, {16, 9}, {17, 33}, {640, 480}, {1024, 1024},
                          {3840, 2160}, {4096, 4096}};
  for (const auto& s : sizes) {
    for (double fit : {0.0, 1.0, 0.5, -0.75, 2.5}) {
      const narvolen::PolarFrame frame = narvolen::MakePolarFrame(s[0], s[1], fit);
      const int stepX = s[0] > 64 ? s[0] / 61 : 1, stepY = s[1] > 64 ? s[1] / 53 : 1;
      for (int j = 0; j < s[1]; j += stepY) {
        for (int k = 0; k < s[0]; k += stepX) {
          atanY.push_back((k - frame.centerX) * frame.radiusY);
          atanX.push_back((j - frame.centerY) * frame.radiusX);
        }
      }
    }
    const double lastColumn = static_cast<double>(s[0] - 1);
    for (int k = 0; k < s[0]; ++k) phi.push_back(((static_cast<double>(k + k) / lastColumn) - 1) * kPi);
  }
}

struct Inputs {
  std::vector<double> y, x, angle;
};

Inputs MakeInputs() {
  Inputs in;
  const std::vector<double> special = SpecialValues();
  for (double a : special) {
    for (double b : special) {
      in.y.push_back(a);
      in.x.push_back(b);
    }
    in.angle.push_back(a);
  }
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int i = 0; i < 200000; ++i) {
    in.y.push_back(std::ldexp(unit(random), exponent(random)));
    in.x.push_back(std::ldexp(unit(random), exponent(random)));
    in.angle.push_back(i % 2 ? unit(random) * 4 * kPi : std::ldexp(unit(random), exponent(random) / 3));
  }
  MapArguments(in.y, in.x, in.angle);
  return in;
}

void PadTo(std::vector<double>& v, size_t multiple) {
  while (v.size() % multiple != 0) v.push_back(0.25);
}

TEST(SleefScalar, Atan2IsOddInItsFirstArgument) {
  Inputs in = MakeInputs();
  for (size_t i = 0; i < in.y.size(); ++i) {
    const double plus = narvolen::PolarAtan2(in.y[i], in.x[i]);
    const double minus = narvolen::PolarAtan2(-in.y[i], in.x[i]);
    ASSERT_TRUE(SameResult(minus, -plus)) << "y " << in.y[i] << " x " << in.x[i];
  }
}

}  // namespace

namespace narvolen_test {
// GoogleTest prints a parameter in test listings and failures; a target is
// shown by its name rather than its bytes.
void PrintTo(const TargetLanes& lanes, std::ostream* os) { *os << lanes.name; }
}  // namespace narvolen_test

namespace {
class SleefSiblings : public ::testing::TestWithParam<narvolen_test::TargetLanes> {};

// Every target of the build, this CPU permitting: AVX-512 only where the CPU
// has it (QEMU's x86 emulation and valgrind have none).
TEST_P(SleefSiblings, GiveTheBitsOfTheScalarFunctions) {
  const narvolen_test::TargetLanes& lanes = GetParam();
  if (!narvolen_test::CpuRuns(lanes)) GTEST_SKIP() << "this CPU lacks " << lanes.name;
  Inputs in = MakeInputs();
  PadTo(in.y, 8);
  PadTo(in.x, 8);
  PadTo(in.angle, 8);
  std::vector<double> out(in.y.size());
  lanes.atan2(in.y.data(), in.x.data(), out.data(), in.y.size());
  for (size_t i = 0; i < in.y.size(); ++i) {
    ASSERT_TRUE(SameResult(out[i], narvolen::PolarAtan2(in.y[i], in.x[i])))
        << lanes.name << " atan2(" << in.y[i] << ", " << in.x[i] << ")";
  }
  out.assign(in.angle.size(), 0);
  lanes.sin(in.angle.data(), out.data(), in.angle.size());
  for (size_t i = 0; i < in.angle.size(); ++i) {
    ASSERT_TRUE(SameResult(out[i], narvolen::PolarSin(in.angle[i]))) << lanes.name << " sin(" << in.angle[i] << ")";
  }
  lanes.cos(in.angle.data(), out.data(), in.angle.size());
  for (size_t i = 0; i < in.angle.size(); ++i) {
    ASSERT_TRUE(SameResult(out[i], narvolen::PolarCos(in.angle[i]))) << lanes.name << " cos(" << in.angle[i] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, SleefSiblings, ::testing::ValuesIn(narvolen_test::CompiledTargetLanes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
