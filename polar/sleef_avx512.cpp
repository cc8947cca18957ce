// SLEEF's 8-lane AVX-512 forms (this file alone is compiled with -mavx512f).
#include <immintrin.h>
#include <sleef.h>

#include "polar/sleef_wide.h"

namespace narvolen {
namespace sleef_avx512 {

void Atan2(const double* y, const double* x, double* out) noexcept {
  _mm512_storeu_pd(out, Sleef_cinz_atan2d8_u10avx512fnofma(_mm512_loadu_pd(y), _mm512_loadu_pd(x)));
}
void Sin(const double* x, double* out) noexcept {
  _mm512_storeu_pd(out, Sleef_cinz_sind8_u10avx512fnofma(_mm512_loadu_pd(x)));
}
void Cos(const double* x, double* out) noexcept {
  _mm512_storeu_pd(out, Sleef_cinz_cosd8_u10avx512fnofma(_mm512_loadu_pd(x)));
}

}  // namespace sleef_avx512
}  // namespace narvolen
