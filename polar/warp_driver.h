// The map driver: one walk of the destination in bands and blocks for both
// maps, the one working block of a call, and the source words they sample,
// all compiled once for any CPU; each step runs a kernel from a PolarKernels
// table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "polar/polar_kernels.h"
#include "polar/polar_maps.h"
#include "resample/block_points.h"

namespace narvolen {

// The walk samples the destination in blocks of up to kBandRows rows by
// kBandColumns columns; the points of one block fill one BlockPoints, row by
// row, kBandColumns entries per row.
constexpr int kBandRows = 16;
constexpr int kBandColumns = 64;
static_assert(kBandRows * kBandColumns == kBlockPoints, "a block's points fill one BlockPoints");
static_assert(kBandColumns % kPointStep == 0, "whole steps per block row");

// One whole map with the given kernels, under WarpPolar's contract
// (polar_maps.h). It may read the source through a padded copy in its
// working block rather than in place (warp_driver.cpp says when). Takes one
// block through the working-memory allocator; returns false, with nothing
// written, when the sizes break the contract or that block cannot be had.
bool WarpWithKernels(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                     uint8_t* destination, int32_t width, int32_t height, double frameFit,
                     double amount) noexcept;

// The bytes of the working block that WarpWithKernels takes for these
// arguments (0 where it takes none).
size_t WorkingBytesWithKernels(const PolarKernels& kernels, PolarMapKind map, const uint8_t* source,
                               const uint8_t* destination, int32_t width, int32_t height) noexcept;

}  // namespace narvolen
