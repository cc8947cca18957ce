// Entry points for the tests, the fuzzers and the benchmark, which drive one
// path, one kernel or the working memory directly; the module calls none
// of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "polar/polar_kernels.h"
#include "polar/polar_maps.h"

namespace narvolen {

// Makes the maps run the given path from now on. Returns false, and changes
// nothing, when the path is not available.
bool ForcePolarPath(PolarPath path) noexcept;

// WarpPolar on the given path, which must be available.
bool WarpPolarOnPath(PolarPath path, PolarMapKind map, const uint8_t* source, uint8_t* destination,
                     int32_t width, int32_t height, double frameFit, double amount) noexcept;

// The kernels of a path of this build.
const PolarKernels& PolarPathKernels(PolarPath path) noexcept;

// The bytes of working memory a call of WarpPolarOnPath with these
// arguments takes.
size_t WarpWorkingBytes(PolarPath path, PolarMapKind map, const uint8_t* source, const uint8_t* destination,
                        int32_t width, int32_t height) noexcept;

}  // namespace narvolen
