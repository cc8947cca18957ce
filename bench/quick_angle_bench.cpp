// Cost per pixel of the conversion map's angle, four lanes at a time with
// AVX2 (this file is compiled with -mavx2 -mno-fma), on the arguments of real
// rows: SLEEF's 3.5-ulp atan2 and the sx formula, the quick half-turns and
// its two-operation sx, and SLEEF's exact 1-ulp atan2 with the sx formula.
// Then, for the benchmark's sizes, the share of points that need the exact
// atan2 (inside the source by sy and within QuickSxSpread of a 1/256 cell
// edge). Run it from a build: bench/narvolen_angle_bench.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sleef.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "polar/polar_frame.h"
#include "polar/polar_math.h"
#include "polar/quick_angle.h"
#include "polar/quick_angle_avx2.h"

namespace {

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

const Rows& TheRows() {
  static const Rows rows;
  return rows;
}

template <__m256d (*Atan2)(__m256d, __m256d)>
void SleefSx(benchmark::State& state) {
  Rows rows = TheRows();
  const __m256d pi = _mm256_set1_pd(narvolen::kPi), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d last = _mm256_set1_pd(rows.lastColumn), amount = _mm256_set1_pd(rows.amount);
  for (auto _ : state) {
    for (size_t i = 0; i < rows.a.size(); i += 4) {
      const __m256d theta = Atan2(_mm256_loadu_pd(&rows.a[i]), _mm256_loadu_pd(&rows.b[i]));
      const __m256d sx = _mm256_add_pd(
          _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_div_pd(theta, pi), one), last), half), amount),
          _mm256_loadu_pd(&rows.keepK[i]));
      _mm256_storeu_pd(&rows.sx[i], sx);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
}

__m256d Quick35(__m256d y, __m256d x) { return Sleef_cinz_atan2d4_u35avx(y, x); }
__m256d Exact10(__m256d y, __m256d x) { return Sleef_cinz_atan2d4_u10avx(y, x); }

void QuickHalfTurnsSx(benchmark::State& state) {
  Rows rows = TheRows();
  const __m256d c = _mm256_set1_pd(rows.c);
  for (auto _ : state) {
    for (size_t i = 0; i < rows.a.size(); i += 4) {
      const __m256d h = narvolen::avx2::QuickHalfTurns(_mm256_loadu_pd(&rows.a[i]), _mm256_loadu_pd(&rows.b[i]));
      _mm256_storeu_pd(&rows.sx[i], _mm256_add_pd(_mm256_mul_pd(h, c), _mm256_loadu_pd(&rows.d[i])));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
}

BENCHMARK_TEMPLATE(SleefSx, Quick35)->Name("sx from SLEEF atan2 u35 (before)");
BENCHMARK(QuickHalfTurnsSx)->Name("sx from QuickHalfTurns (after)");
BENCHMARK_TEMPLATE(SleefSx, Exact10)->Name("sx from SLEEF atan2 u10 (exact fallback)");

// The share of a call's points that take the exact atan2, by the maps' rule.
void PrintExactShares() {
  const int32_t sizes[][2] = {{512, 512}, {1024, 1024}, {4096, 4096}, {3840, 2160}};
  std::printf("\nShare of points that need the exact atan2 (amount 1):\n");
  for (double fit : {1.0, 0.0}) {
    for (const auto& s : sizes) {
      const int32_t width = s[0], height = s[1];
      const narvolen::PolarFrame frame = narvolen::MakePolarFrame(width, height, fit);
      const double amount = 1, keep = 1 - amount, lastColumn = width - 1, lastRow = height - 1;
      const double c = (lastColumn * 0.5) * amount;
      const double spread = 256 * narvolen::QuickSxSpread(frame.radiusX, frame.radiusY, lastColumn, amount,
                                                          keep, width);
      const double radiusX2 = frame.radiusX * frame.radiusX, radiusY2 = frame.radiusY * frame.radiusY;
      int64_t exact = 0, inside = 0, vectors = 0;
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
        vectors += (exact - rowStart + 3) / 4;  // each row's list, four lanes at a time
      }
      std::printf("  %dx%d fit %g: %lld of %lld points inside by sy, %.4f %%; %.4f %% of all pixels, "
                  "%lld AVX2 vectors\n", width, height, fit, static_cast<long long>(exact),
                  static_cast<long long>(inside), 100.0 * exact / inside,
                  100.0 * exact / (static_cast<double>(width) * height), static_cast<long long>(vectors));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) {
    std::printf("this CPU lacks AVX2\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintExactShares();
  return 0;
}
