// The two per-pixel mappings. Each visits the destination in row-major order,
// computes a fractional source point, and writes the sampled pixel or 0 when
// the point falls outside the source. Source pixels come only from the
// planes, so the destination may be the source buffer itself.
#pragma once

#include <cstdint>

#include "resample/channel_planes.h"

namespace narvolen {

// Rectangle -> elliptical disc: the angle around the centre picks the source
// column, the normalised radius the source row.
void PolarConversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                        int32_t height, double frameFit, double amount) noexcept;

// Elliptical disc -> rectangle: each destination column is an angle, each row
// a normalised radius.
void PolarInversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                       int32_t height, double frameFit, double amount) noexcept;

// The plain scalar transcriptions of the two maps: the words every faster
// path must reproduce. The maps above run these.
void PolarConversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                 int32_t width, int32_t height, double frameFit,
                                 double amount) noexcept;
void PolarInversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                int32_t width, int32_t height, double frameFit,
                                double amount) noexcept;

}  // namespace narvolen
