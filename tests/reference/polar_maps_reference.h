// The plain definition of every output word, which every path of the module
// is tested against: the source split into four planes of widened bytes,
// fixed-point bilinear sampling through the 256 x 256 weight table, and the
// two maps transcribed pixel by pixel. Source pixels come only from the
// planes, so the destination may be the source buffer itself.
#pragma once

#include <cstdint>

#include "reference/channel_planes.h"

namespace narvolen {

// Rectangle -> elliptical disc: the angle around the centre picks the source
// column, the normalised radius the source row.
void PolarConversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                 int32_t width, int32_t height, double frameFit,
                                 double amount) noexcept;
// Elliptical disc -> rectangle: each destination column is an angle, each row
// a normalised radius.
void PolarInversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                int32_t width, int32_t height, double frameFit,
                                double amount) noexcept;

// The source point (sx[n], sy[n]) of every destination word n of either
// map, before the range test; the arrays hold width * height entries.
void PolarMapPointsReference(bool conversion, int32_t width, int32_t height, double frameFit,
                             double amount, double* sx, double* sy) noexcept;

}  // namespace narvolen
