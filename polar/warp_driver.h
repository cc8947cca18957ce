// The map driver: the bands and blocks of both maps, the one working block
// of a call, and the source words they sample, all compiled once for any
// CPU; each step runs a kernel from a PolarKernels table.
#pragma once

#include <cstdint>

#include "polar/polar_kernels.h"
#include "polar/polar_maps.h"

namespace narvolen {

// One whole map with the given kernels. The source is read in place when
// its bytes and the destination's do not overlap at all and the image is
// at least two pixels wide, whatever its size; otherwise from a copy in the
// call's working block.
// Takes one block through the working-memory allocator; returns false, with
// nothing written, when that block cannot be had.
bool WarpWithKernels(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                     uint8_t* destination, int32_t width, int32_t height, double frameFit,
                     double amount) noexcept;

// The bytes of working memory WarpWithKernels takes for such a call.
size_t WarpWorkingBytes(PolarMapKind map, const uint8_t* source, const uint8_t* destination,
                        int32_t width, int32_t height) noexcept;

// The kernels of a path of this build (polar_paths.cpp), for tests that
// drive a single kernel.
const PolarKernels& PolarPathKernels(PolarPath path) noexcept;

}  // namespace narvolen
