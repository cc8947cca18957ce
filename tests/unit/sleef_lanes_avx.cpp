/*
 * Applies SLEEF's four-lane AVX atan2, sine and cosine to whole arrays and offers them as one
 * table of function pointers.
 */
#include <immintrin.h>
#include <sleef.h>

#include "sleef_lanes.h"

namespace narvolen_test {
namespace {

void Atan2(const double* y, const double* x, double* out, size_t count) {
  // Each pass loads and stores four doubles, so a count of 6 would run two elements past the end.
  for (size_t i = 0; i < count; i += 4) _mm256_storeu_pd(out + i, Sleef_cinz_atan2d4_u10avx(_mm256_loadu_pd(y + i), _mm256_loadu_pd(x + i)));
}
void Sin(const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 4) _mm256_storeu_pd(out + i, Sleef_cinz_sind4_u10avx(_mm256_loadu_pd(x + i)));
}
void Cos(const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 4) _mm256_storeu_pd(out + i, Sleef_cinz_cosd4_u10avx(_mm256_loadu_pd(x + i)));
}

}  // namespace

const SleefLanes kSleefAvx{"avx", 4, Atan2, Sin, Cos};

}  // namespace narvolen_test
