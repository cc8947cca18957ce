// Small helpers shared by the C++ tests: images as word vectors, a garbage
// word for destinations, and the maps run exactly as a call runs them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "polar/polar_maps.h"
#include "polar/test_entry_points.h"
#include "reference/channel_planes.h"
#include "reference/polar_maps_reference.h"
#include "reference/weight_table.h"

namespace narvolen::testing {

using Image = std::vector<uint32_t>;
using MapFunction = void (*)(const ChannelPlanes&, uint8_t*, int32_t, int32_t, double,
                             double) noexcept;

// Equal to the bit, so that +0 and -0, and NaNs, are told apart.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What destinations start as, so that a word a map fails to write shows.
constexpr uint32_t kGarbage = 0xDEADBEEFu;

inline Image RandomImage(int32_t width, int32_t height, uint64_t seed) {
  std::mt19937_64 random(seed);
  Image image(static_cast<size_t>(width) * height);
  for (uint32_t& word : image) word = static_cast<uint32_t>(random());
  return image;
}

// Mostly random words, with runs of equal ones so flat areas occur too.
inline Image RandomImageWithRuns(int32_t width, int32_t height, uint64_t seed) {
  std::mt19937_64 random(seed);
  Image image(static_cast<size_t>(width) * height);
  for (size_t n = 0; n < image.size(); ++n) {
    image[n] = (n > 0 && random() % 4 == 0) ? image[n - 1] : static_cast<uint32_t>(random());
  }
  return image;
}

// Owns the planes of one source image, split by the reference split.
class Planes {
 public:
  Planes(const Image& source, int32_t width, int32_t height) {
    EnsureWeightTable();
    const size_t count = static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0);
    if (!AllocateChannelPlanes(planes_, count > 0 ? count : 1)) std::abort();
    SplitChannels(reinterpret_cast<const uint8_t*>(source.data()), width, height, planes_);
  }
  ~Planes() { ReleaseChannelPlanes(planes_); }
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  const ChannelPlanes& get() const { return planes_; }

 private:
  ChannelPlanes planes_;
};

// The destination a reference map writes, starting from garbage.
inline Image RunMap(MapFunction map, const Image& source, int32_t width, int32_t height,
                    double frameFit, double amount) {
  Planes planes(source, width, height);
  Image destination(source.size(), kGarbage);
  map(planes.get(), reinterpret_cast<uint8_t*>(destination.data()), width, height, frameFit,
      amount);
  return destination;
}

inline MapFunction ReferenceMapOf(PolarMapKind map) {
  return map == PolarMapKind::kConversion ? PolarConversionMapReference : PolarInversionMapReference;
}

// The destination a whole call on the given path writes, from garbage.
inline Image RunPath(PolarPath path, PolarMapKind map, const Image& source, int32_t width,
                     int32_t height, double frameFit, double amount) {
  Image destination(source.size(), kGarbage);
  if (!WarpPolarOnPath(path, map, reinterpret_cast<const uint8_t*>(source.data()),
                       reinterpret_cast<uint8_t*>(destination.data()), width, height, frameFit,
                       amount)) {
    std::abort();
  }
  return destination;
}

inline std::vector<PolarPath> AvailablePaths() {
  std::vector<PolarPath> paths;
  for (int p = 0; p < PolarPathCount(); ++p) {
    if (IsPolarPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

inline uint32_t At(const Image& image, int32_t width, int32_t x, int32_t y) {
  return image[static_cast<size_t>(y) * width + x];
}

}  // namespace narvolen::testing
