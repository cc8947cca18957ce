// Each target's sampler kernels (block_sampler.cpp), declared for the files
// that collect or call them, one set per HWY_NAMESPACE.
#if defined(NARVOLEN_RESAMPLE_BLOCK_SAMPLER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_RESAMPLE_BLOCK_SAMPLER_INL_H_
#undef NARVOLEN_RESAMPLE_BLOCK_SAMPLER_INL_H_
#else
#define NARVOLEN_RESAMPLE_BLOCK_SAMPLER_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "resample/block_points.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {

// The range test and the sampler terms of count source points (sx, sy),
// stored from entry `first` of `points` on; true when any is inside. Points
// are prepared in whole steps, up to the next multiple of kPointStep.
bool PreparePoints(const double* sx, const double* sy, int32_t count, const PointBounds& bounds,
                   BlockPoints& points, int32_t first) noexcept;

// Samples count prepared points, entries first, first + 1, ... into
// consecutive words from out on.
void SampleRun(const uint8_t* pixels, const BlockPoints& points, int32_t first, int32_t count,
               uint8_t* out) noexcept;

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_RESAMPLE_BLOCK_SAMPLER_INL_H_
