/*
 * Applies the SSE4.1 QuickHalfTurns to arrays two doubles at a time; unaligned loads and stores
 * accept buffers of any double alignment.
 */
#include "polar/quick_angle_sse41.h"

#include "quick_angle_lanes.h"

namespace narvolen_test {
namespace {

void HalfTurns(const double* a, const double* b, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 2) {
    _mm_storeu_pd(out + i, narvolen::sse41::QuickHalfTurns(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
  }
}

}  // namespace

const QuickAngleLanes kQuickAngleSse41{"sse41", 2, HalfTurns};

}  // namespace narvolen_test
