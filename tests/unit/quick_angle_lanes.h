// The vector versions of QuickHalfTurns applied to arrays, for the test that
// compares them with the scalar twin. Each is defined in a file compiled for
// its instruction set; count is a multiple of the lane count.
#pragma once

#include <cstddef>

namespace narvolen_test {

struct QuickAngleLanes {
  const char* name;
  size_t lanes;
  void (*halfTurns)(const double* a, const double* b, double* out, size_t count);
};

extern const QuickAngleLanes kQuickAngleSse41;
extern const QuickAngleLanes kQuickAngleAvx2;

}  // namespace narvolen_test
