// Small helpers shared by the unit tests: images as word vectors, run
// through the planes and a map exactly as a call does.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "polar/polar_maps.h"
#include "resample/channel_planes.h"
#include "resample/weight_table.h"

namespace narvolen::testing {

using Image = std::vector<uint32_t>;
using MapFunction = void (*)(const ChannelPlanes&, uint8_t*, int32_t, int32_t, double,
                             double) noexcept;

constexpr uint32_t kGarbage = 0xDEADBEEFu;

inline Image RandomImage(int32_t width, int32_t height, uint64_t seed) {
  std::mt19937_64 random(seed);
  Image image(static_cast<size_t>(width) * height);
  for (uint32_t& word : image) word = static_cast<uint32_t>(random());
  return image;
}

// Owns the planes of one source image.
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

// The destination a map writes, starting from garbage so unwritten words show.
inline Image RunMap(MapFunction map, const Image& source, int32_t width, int32_t height,
                    double frameFit, double amount) {
  Planes planes(source, width, height);
  Image destination(source.size(), kGarbage);
  map(planes.get(), reinterpret_cast<uint8_t*>(destination.data()), width, height, frameFit,
      amount);
  return destination;
}

inline uint32_t At(const Image& image, int32_t width, int32_t x, int32_t y) {
  return image[static_cast<size_t>(y) * width + x];
}

}  // namespace narvolen::testing
