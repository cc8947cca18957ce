/*
 * Applies the AVX2 QuickHalfTurns to arrays four doubles at a time, with unaligned loads and
 * stores so the buffers need no special alignment.
 */
#include "polar/quick_angle_avx2.h"

#include "quick_angle_lanes.h"

namespace narvolen_test {
namespace {

void HalfTurns(const double* a, const double* b, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 4) {
    _mm256_storeu_pd(out + i, narvolen::avx2::QuickHalfTurns(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
  }
}

}  // namespace

const QuickAngleLanes kQuickAngleAvx2{"avx2", 4, HalfTurns};

}  // namespace narvolen_test
