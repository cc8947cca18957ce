// The two maps as the module runs them: each visits the destination in
// bands and blocks, computes a fractional source point per pixel, and writes
// the sampled pixel or 0 when the point falls outside the source. Every
// instruction set's path writes the same words.
#pragma once

#include <cstdint>

namespace narvolen {

// Rectangle -> elliptical disc (kConversion): the angle around the centre
// picks the source column, the normalised radius the source row.
// Elliptical disc -> rectangle (kInversion): each destination column is an
// angle, each row a normalised radius.
enum class PolarMapKind : int { kConversion = 0, kInversion = 1 };

// A code path: an index into this build's path table, 0 to
// PolarPathCount() - 1, one entry per instruction set the kernels were
// compiled for, slowest first. Entry 0 is the portable one, which runs on
// any CPU.
using PolarPath = int;
constexpr PolarPath kPortablePath = 0;
constexpr PolarPath kNoPolarPath = -1;

int PolarPathCount() noexcept;

// The path's name: Highway's name of its target in lower case ("emu128",
// "sse4", "avx2", "avx3", "neon", "sve", ...).
const char* PolarPathName(PolarPath path) noexcept;

// The path a name denotes, its own or an alias ("scalar" for the portable
// path, "sse4.1" for sse4, "avx512" for avx3); kNoPolarPath when no path
// of this build has that name.
PolarPath PolarPathNamed(const char* name) noexcept;

// True when this build holds the path and this CPU can run it (false for
// any other number).
bool IsPolarPathAvailable(PolarPath path) noexcept;

// The path the maps run. Chosen on first use: the portable path when the
// environment variable NARVOLEN_FORCE_SCALAR is set to anything but "" or
// "0" at that moment; else the path NARVOLEN_PATH names when it is
// available; else the fastest available one.
PolarPath ActivePolarPath() noexcept;

// One whole map from source words to destination words on the active path,
// its working memory taken and released within the call. The two buffers
// may be the same or overlap in any way. The sizes must fit
// PolarSizesFit (module/image_limits.h): width x height x 4 bytes and
// width^2 + height^2 each at most 2^31 - 1, since the frame squares its
// diagonal and the point preparation forms word indices in 32-bit signed
// integers. Returns false, having written nothing, past either limit or
// when the working memory cannot be had; does nothing, and returns true,
// when a size is 0 or less.
bool WarpPolar(PolarMapKind map, const uint8_t* source, uint8_t* destination, int32_t width,
               int32_t height, double frameFit, double amount) noexcept;

}  // namespace narvolen
