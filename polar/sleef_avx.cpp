// SLEEF's 4-lane AVX forms (this file alone is compiled with -mavx).
#include <immintrin.h>
#include <sleef.h>

#include "polar/sleef_wide.h"

namespace narvolen {
namespace sleef_avx {

void Atan2(const double* y, const double* x, double* out) noexcept {
  _mm256_storeu_pd(out, Sleef_cinz_atan2d4_u10avx(_mm256_loadu_pd(y), _mm256_loadu_pd(x)));
}
void Sin(const double* x, double* out) noexcept { _mm256_storeu_pd(out, Sleef_cinz_sind4_u10avx(_mm256_loadu_pd(x))); }
void Cos(const double* x, double* out) noexcept { _mm256_storeu_pd(out, Sleef_cinz_cosd4_u10avx(_mm256_loadu_pd(x))); }

}  // namespace sleef_avx
}  // namespace narvolen
