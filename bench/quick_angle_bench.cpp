// Cost per pixel of the conversion map's angle, on the arguments of real
// rows: the exact 1-ulp atan2 with the sx formula, and the quick half-turns
// with its two-operation sx; once in scalar code and then on every
// instruction set of the build that this CPU runs, a vector of up to 8
// doubles at a time as the row kernel takes them (the exact atan2 is SLEEF's
// vector form where SLEEF has the instruction set, lane by lane elsewhere).
// Then, for the benchmark's sizes, the share of points that need the exact
// atan2 (inside the source by sy and within QuickSxSpread of a 1/256 cell
// edge). Run it from a build: bench/narvolen_angle_bench.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/quick_angle_bench.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <benchmark/benchmark.h>
#include <hwy/highway.h>

#include <cstdint>
#include <vector>

#include "polar/exact_lanes-inl.h"
#include "polar/polar_frame.h"
#include "polar/polar_math.h"
#include "polar/quick_angle-inl.h"

#ifndef NARVOLEN_BENCH_ANGLE_ROWS_
#define NARVOLEN_BENCH_ANGLE_ROWS_
namespace bench {

// 64 rows of 1024 columns of a 1024 x 1024 call, frameFit 1, amount 1.
struct Rows {
  std::vector<double> a, b, keepK, d, sx;
  double c = 0, lastColumn = 0, amount = 1;
  Rows() {
    const int32_t width = 1024, height = 1024;
    const narvolen::PolarFrame frame = narvolen::MakePolarFrame(width, height, 1.0);
    lastColumn = width - 1;
    c = (lastColumn * 0.5) * amount;
    for (int32_t j = 0; j < height; j += 16) {
      for (int32_t k = 0; k < width; ++k) {
        a.push_back((k - frame.centerX) * frame.radiusY);
        b.push_back((j - frame.centerY) * frame.radiusX);
        keepK.push_back((1 - amount) * k);
        d.push_back(c + keepK.back());
      }
    }
    sx.resize(a.size());
  }
};

inline const Rows& TheRows() {
  static const Rows rows;
  return rows;
}

}  // namespace bench
#endif  // NARVOLEN_BENCH_ANGLE_ROWS_

HWY_BEFORE_NAMESPACE();
namespace bench {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// 1024 columns a row: whole vectors of any width up to 8.
void ExactSx(benchmark::State& state) {
  bench::Rows rows = TheRows();
  const hn::CappedTag<double, 8> d;
  using V = hn::Vec<decltype(d)>;
  const V pi = hn::Set(d, narvolen::kPi), one = hn::Set(d, 1.0), half = hn::Set(d, 0.5);
  const V last = hn::Set(d, rows.lastColumn), amount = hn::Set(d, rows.amount);
  for (auto _ : state) {
    for (size_t i = 0; i < rows.a.size(); i += hn::Lanes(d)) {
      const V theta = narvolen::HWY_NAMESPACE::ExactAtan2(d, hn::LoadU(d, &rows.a[i]), hn::LoadU(d, &rows.b[i]));
      const V sx = hn::Add(hn::Mul(hn::Mul(hn::Mul(hn::Add(hn::Div(theta, pi), one), last), half), amount),
                           hn::LoadU(d, &rows.keepK[i]));
      hn::StoreU(sx, d, &rows.sx[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
}

void QuickSx(benchmark::State& state) {
  bench::Rows rows = TheRows();
  const hn::CappedTag<double, 8> d;
  using V = hn::Vec<decltype(d)>;
  const V c = hn::Set(d, rows.c);
  for (auto _ : state) {
    for (size_t i = 0; i < rows.a.size(); i += hn::Lanes(d)) {
      const V h = narvolen::HWY_NAMESPACE::QuickHalfTurnsLanes(d, hn::LoadU(d, &rows.a[i]), hn::LoadU(d, &rows.b[i]));
      hn::StoreU(hn::Add(hn::Mul(h, c), hn::LoadU(d, &rows.d[i])), d, &rows.sx[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
}

}  // namespace HWY_NAMESPACE
}  // namespace bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <hwy/targets.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "polar/compiled_targets.h"
#include "polar/quick_angle.h"

namespace bench {
namespace {

void ScalarExactSx(benchmark::State& state) {
  Rows rows = TheRows();
  for (auto _ : state) {
    for (size_t i = 0; i < rows.a.size(); ++i) {
      const double theta = narvolen::PolarAtan2(rows.a[i], rows.b[i]);
      rows.sx[i] = (((theta / narvolen::kPi + 1) * rows.lastColumn) * 0.5) * rows.amount + rows.keepK[i];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
}

void ScalarQuickSx(benchmark::State& state) {
  Rows rows = TheRows();
  for (auto _ : state) {
    for (size_t i = 0; i < rows.a.size(); ++i) {
      rows.sx[i] = narvolen::QuickHalfTurns(rows.a[i], rows.b[i]) * rows.c + rows.d[i];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
}

// Each compiled instruction set's pair; the portable target runs everywhere.
struct Target {
  int64_t bit;
  void (*exact)(benchmark::State&);
  void (*quick)(benchmark::State&);
};
#define NARVOLEN_BENCH_TARGET(bit, ns, name) {bit, ns::ExactSx, ns::QuickSx},
const Target kTargets[] = {NARVOLEN_FOR_EACH_TARGET(NARVOLEN_BENCH_TARGET)};
#undef NARVOLEN_BENCH_TARGET

void RegisterAll() {
  benchmark::RegisterBenchmark("scalar: sx from the exact atan2", ScalarExactSx);
  benchmark::RegisterBenchmark("scalar: sx from QuickHalfTurns", ScalarQuickSx);
  const int64_t supported = hwy::SupportedTargets();
  for (const Target& t : kTargets) {
    if (t.bit != HWY_EMU128 && !(supported & t.bit)) continue;
    const std::string name = hwy::TargetName(t.bit);
    benchmark::RegisterBenchmark((name + ": sx from the exact atan2").c_str(), t.exact);
    benchmark::RegisterBenchmark((name + ": sx from QuickHalfTurnsLanes").c_str(), t.quick);
  }
}

// The share of a call's points that take the exact atan2, by the maps' rule.
void PrintExactShares() {
  const int32_t sizes[][2] = {{512, 512}, {1024, 1024}, {1920, 1080}, {3840, 2160}, {4096, 4096}};
  std::printf("\nShare of points that need the exact atan2 (amount 1), and the vectors of 2, 4 and 8\n"
              "lanes the rows' lists of them fill:\n");
  for (double fit : {1.0, 0.0}) {
    for (const auto& s : sizes) {
      const int32_t width = s[0], height = s[1];
      const narvolen::PolarFrame frame = narvolen::MakePolarFrame(width, height, fit);
      const double amount = 1, keep = 1 - amount, lastColumn = width - 1, lastRow = height - 1;
      const double c = (lastColumn * 0.5) * amount;
      const double spread = 256 * narvolen::QuickSxSpread(frame.radiusX, frame.radiusY, lastColumn, amount,
                                                          keep, width);
      const double radiusX2 = frame.radiusX * frame.radiusX, radiusY2 = frame.radiusY * frame.radiusY;
      int64_t exact = 0, inside = 0, vectors[3] = {0, 0, 0};
      for (int32_t j = 0; j < height; ++j) {
        const int64_t rowStart = exact;
        const double dy = j - frame.centerY;
        for (int32_t k = 0; k < width; ++k) {
          const double dx = k - frame.centerX;
          const double sy = (lastRow * std::sqrt(dy * dy / radiusY2 + dx * dx / radiusX2)) * amount + j * keep;
          if (!(0 <= sy && sy <= lastRow)) continue;
          ++inside;
          const double g = (narvolen::QuickHalfTurns(dx * frame.radiusY, dy * frame.radiusX) * c + (c + keep * k)) * 256;
          if (!(std::fabs(g - std::nearbyint(g)) > spread)) ++exact;
        }
        for (int v = 0; v < 3; ++v) {
          const int64_t lanes = int64_t{2} << v;
          vectors[v] += (exact - rowStart + lanes - 1) / lanes;
        }
      }
      std::printf("  %dx%d fit %g: %lld of %lld points inside by sy, %.4f %%; %.4f %% of all pixels; "
                  "%lld / %lld / %lld vectors\n", width, height, fit, static_cast<long long>(exact),
                  static_cast<long long>(inside), 100.0 * exact / inside,
                  100.0 * exact / (static_cast<double>(width) * height), static_cast<long long>(vectors[0]),
                  static_cast<long long>(vectors[1]), static_cast<long long>(vectors[2]));
    }
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::PrintExactShares();
  return 0;
}
#endif  // HWY_ONCE
