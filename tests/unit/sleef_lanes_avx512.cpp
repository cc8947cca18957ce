/*
 * Applies SLEEF's eight-lane AVX-512 atan2, sine and cosine to whole arrays and offers them as one
 * table of function pointers.
 */
#include <immintrin.h>
#include <sleef.h>

#include "sleef_lanes.h"

namespace narvolen_test {
namespace {

void Atan2(const double* y, const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 8) _mm512_storeu_pd(out + i, Sleef_cinz_atan2d8_u10avx512fnofma(_mm512_loadu_pd(y + i), _mm512_loadu_pd(x + i)));
}
void Sin(const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 8) _mm512_storeu_pd(out + i, Sleef_cinz_sind8_u10avx512fnofma(_mm512_loadu_pd(x + i)));
}
void Cos(const double* x, double* out, size_t count) {
  for (size_t i = 0; i < count; i += 8) _mm512_storeu_pd(out + i, Sleef_cinz_cosd8_u10avx512fnofma(_mm512_loadu_pd(x + i)));
}

}  // namespace

// A namespace-scope const is local to its file by default; the extern declaration in the header is
// what makes this one linkable.
const SleefLanes kSleefAvx512{"avx512fnofma", 8, Atan2, Sin, Cos};

}  // namespace narvolen_test
