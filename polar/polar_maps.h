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

// The plain scalar transcriptions that define every output word. The two maps
// above run one of the paths below, each of which writes the same words.
void PolarConversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                 int32_t width, int32_t height, double frameFit,
                                 double amount) noexcept;
void PolarInversionMapReference(const ChannelPlanes& planes, uint8_t* destination,
                                int32_t width, int32_t height, double frameFit,
                                double amount) noexcept;

// The code paths of the two maps, slowest first.
enum class PolarPath : int { kScalar = 0, kSse41 = 1, kAvx2 = 2 };

constexpr int kPolarPathCount = 3;

// "scalar", "sse4.1" or "avx2".
const char* PolarPathName(PolarPath path) noexcept;

// True when this build holds the path and this CPU can run it.
bool IsPolarPathAvailable(PolarPath path) noexcept;

// The path the maps run. Chosen on first use: the fastest available one, or
// the scalar one when the environment variable NARVOLEN_FORCE_SCALAR is set to
// anything but "" or "0" at that moment.
PolarPath ActivePolarPath() noexcept;

// Makes the maps run the given path from now on, for tests and benchmarks.
// Returns false, and changes nothing, when the path is not available.
bool ForcePolarPath(PolarPath path) noexcept;

}  // namespace narvolen
