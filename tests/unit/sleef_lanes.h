// SLEEF's vector siblings, applied lane by lane to arrays, for the test that
// compares them with the scalar functions. Each set is defined in a file
// compiled for its instruction set; count is a multiple of the lane count.
#pragma once

#include <cstddef>

namespace narvolen_test {

struct SleefLanes {
  const char* name;
  size_t lanes;
  void (*atan2)(const double* y, const double* x, double* out, size_t count);
  void (*sin)(const double* x, double* out, size_t count);
  void (*cos)(const double* x, double* out, size_t count);
};

extern const SleefLanes kSleefSse4;
extern const SleefLanes kSleefAvx;
extern const SleefLanes kSleefAvx512;

}  // namespace narvolen_test
