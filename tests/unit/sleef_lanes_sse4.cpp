/*
 * Applies SLEEF's two-lane SSE4 atan2, sine and cosine to whole arrays and offers them as one
 * table of function pointers.
 */
#include <immintrin.h>
#include <sleef.h>

#include "sleef_lanes.h"

namespace narvolen_test {
namespace {

// Unaligned loads and stores let callers pass any double array, without 16-byte alignment.
void Atan2(const double* y, const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 2) _mm_storeu_pd(out + i, Sleef_cinz_atan2d2_u10sse4(_mm_loadu_pd(y + i), _mm_loadu_pd(x + i)));
}
void Sin(const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 2) _mm_storeu_pd(out + i, Sleef_cinz_sind2_u10sse4(_mm_loadu_pd(x + i)));
}
void Cos(const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 2) _mm_storeu_pd(out + i, Sleef_cinz_cosd2_u10sse4(_mm_loadu_pd(x + i)));
}

}  // namespace

const SleefLanes kSleefSse4{"sse4", 2, Atan2, Sin, Cos};

}  // namespace narvolen_test
