// The library's per-lane maths for each instruction set this build compiles:
// SLEEF's atan2, sine and cosine as the kernels call them, and the quick
// angle, applied to arrays for the tests that compare them with the scalar
// functions bit for bit. count is a multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace narvolen_test {

struct TargetLanes {
  const char* name;  // Highway's name of the target
  int64_t target;    // its bit
  void (*atan2)(const double* y, const double* x, double* out, size_t count);
  void (*sin)(const double* x, double* out, size_t count);
  void (*cos)(const double* x, double* out, size_t count);
  void (*halfTurns)(const double* a, const double* b, double* out, size_t count);
};

// One entry per compiled target, the portable one first.
const std::vector<TargetLanes>& CompiledTargetLanes();

// Whether this CPU runs the target.
bool CpuRuns(const TargetLanes& lanes);

}  // namespace narvolen_test
