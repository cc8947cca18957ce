// SLEEF's 256- and 512-bit forms, each behind a plain function of arrays in
// a file compiled for its instruction set (sleef_avx.cpp, sleef_avx512.cpp).
// A file built for many targets cannot declare them portably: clang passes
// a 256-bit argument in memory when the declaration was not itself compiled
// with AVX, while SLEEF expects it in a register. Called for the few points
// per row that need the exact angle, and once per column, so the trip
// through memory costs nothing measurable.
#pragma once

namespace narvolen {
namespace sleef_avx {
void Atan2(const double* y, const double* x, double* out) noexcept;  // 4 lanes
void Sin(const double* x, double* out) noexcept;
void Cos(const double* x, double* out) noexcept;
}  // namespace sleef_avx
namespace sleef_avx512 {
void Atan2(const double* y, const double* x, double* out) noexcept;  // 8 lanes
void Sin(const double* x, double* out) noexcept;
void Cos(const double* x, double* out) noexcept;
}  // namespace sleef_avx512
}  // namespace narvolen
