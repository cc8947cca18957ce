// Each target's kernels, as polar_maps.cpp collects them into its table
// and the kernel files define them: one set per HWY_NAMESPACE.
#if defined(NARVOLEN_POLAR_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NARVOLEN_POLAR_KERNELS_INL_H_
#undef NARVOLEN_POLAR_KERNELS_INL_H_
#else
#define NARVOLEN_POLAR_KERNELS_INL_H_
#endif

#include <hwy/highway.h>

#include "polar/polar_kernels.h"
#include "resample/block_sampler-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {

// polar/conversion_rows.cpp
void ConversionRows(const ConversionTerms& terms, const ConversionRowTerms& row, const ConversionRowTerms* mirror,
                    const ConversionScratch& scratch, ConversionRowPoints points) noexcept;
// polar/inversion_points.cpp
void InversionColumns(double lastColumn, double keep, int32_t count, double* sinPhi, double* cosPhi,
                      double* keepK) noexcept;
bool InversionPoints(const InversionTerms& terms, const InversionRowTerms& row, int32_t start,
                     int32_t count, const PointBounds& bounds, BlockPoints& points, int32_t first) noexcept;

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#endif  // NARVOLEN_POLAR_KERNELS_INL_H_
