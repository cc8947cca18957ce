// The two per-pixel mappings. Each visits the destination in row-major order,
// computes a fractional source point, and writes the sampled pixel or 0 when
// the point falls outside the source.
#pragma once

#include <cstdint>

#include "resample/channel_planes.h"

namespace narvolen {

// The plain scalar transcriptions that define every output word: source
// pixels come only from the planes, so the destination may be the source
// buffer itself.
//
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

enum class PolarMapKind : int { kConversion = 0, kInversion = 1 };

// The code paths of the two maps, slowest first. The scalar path splits the
// source into planes and runs the reference maps; the vector paths sample
// the source words themselves (or a copy) and write the same words.
enum class PolarPath : int { kScalar = 0, kSse41 = 1, kAvx2 = 2 };

constexpr int kPolarPathCount = 3;

// "scalar", "sse4.1" or "avx2".
const char* PolarPathName(PolarPath path) noexcept;

// True when this build holds the path and this CPU can run it.
bool IsPolarPathAvailable(PolarPath path) noexcept;

// The path the maps run. Chosen on first use: the scalar path when the
// environment variable NARVOLEN_FORCE_SCALAR is set to anything but "" or
// "0" at that moment; else the path NARVOLEN_PATH names when it is
// available; else the fastest available one.
PolarPath ActivePolarPath() noexcept;

// Makes the maps run the given path from now on, for tests and benchmarks.
// Returns false, and changes nothing, when the path is not available.
bool ForcePolarPath(PolarPath path) noexcept;

// One whole map from source words to destination words on the active path,
// its working memory taken and released within the call. The two buffers
// may be the same or overlap in any way. Returns false, having written
// nothing, when that memory cannot be had; does nothing when a size is 0 or
// less.
bool WarpPolar(PolarMapKind map, const uint8_t* source, uint8_t* destination, int32_t width,
               int32_t height, double frameFit, double amount) noexcept;

// The same on the given path, which must be available.
bool WarpPolarOnPath(PolarPath path, PolarMapKind map, const uint8_t* source, uint8_t* destination,
                     int32_t width, int32_t height, double frameFit, double amount) noexcept;

}  // namespace narvolen
