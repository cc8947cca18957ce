// Every compiled path of both maps, forced in turn, against the scalar
// reference maps: word for word, on tables of edge cases and on seeded random
// images and parameters. Destinations start as garbage, so a word that a path
// fails to write shows. A failing random case names its seed; run it alone
// with NARVOLEN_EQUIVALENCE_SEED=<seed>.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "polar/polar_maps.h"
#include "polar/polar_maps_paths.h"
#include "resample/channel_planes.h"
#include "resample/weight_table.h"

namespace {

using narvolen::PolarPath;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kGarbage = 0xA5C3E187u;

enum class Map { kConversion, kInversion };

struct Case {
  Map map;
  int32_t width;
  int32_t height;
  double frameFit;
  double amount;
  bool inPlace;
  uint64_t seed;  // of the image
};

std::string Describe(const Case& c) {
  std::ostringstream out;
  out << (c.map == Map::kConversion ? "PolarConversionMap" : "PolarInversionMap") << " " << c.width << "x"
      << c.height << " frameFit " << c.frameFit << " amount " << c.amount << (c.inPlace ? " in place" : "")
      << " image seed " << c.seed;
  return out.str();
}

std::vector<uint32_t> RandomImage(const Case& c) {
  std::mt19937_64 random(c.seed);
  std::vector<uint32_t> image(static_cast<size_t>(c.width) * c.height);
  // Mostly random words, with runs of equal ones so flat areas occur too.
  for (size_t n = 0; n < image.size(); ++n) {
    image[n] = (n > 0 && random() % 4 == 0) ? image[n - 1] : static_cast<uint32_t>(random());
  }
  return image;
}

// One call as the module makes it: planes from the source, then the map into
// a destination that is either separate (pre-filled with garbage) or the
// source buffer itself.
std::vector<uint32_t> Run(const Case& c, bool reference) {
  std::vector<uint32_t> source = RandomImage(c);
  std::vector<uint32_t> separate;
  if (!c.inPlace) separate.assign(source.size(), kGarbage);
  std::vector<uint32_t>& destination = c.inPlace ? source : separate;
  narvolen::ChannelPlanes planes;
  EXPECT_TRUE(narvolen::AllocateChannelPlanes(planes, source.size()));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(source.data());
  if (reference) {
    narvolen::SplitChannelsReference(bytes, c.width, c.height, planes);
  } else {
    narvolen::SplitChannels(bytes, c.width, c.height, planes);
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(destination.data());
  if (c.map == Map::kConversion) {
    (reference ? narvolen::PolarConversionMapReference : narvolen::PolarConversionMap)(
        planes, out, c.width, c.height, c.frameFit, c.amount);
  } else {
    (reference ? narvolen::PolarInversionMapReference : narvolen::PolarInversionMap)(
        planes, out, c.width, c.height, c.frameFit, c.amount);
  }
  narvolen::ReleaseChannelPlanes(planes);
  return destination;
}

std::vector<PolarPath> AvailablePaths() {
  std::vector<PolarPath> paths;
  for (int p = 0; p < narvolen::kPolarPathCount; ++p) {
    if (narvolen::IsPolarPathAvailable(static_cast<PolarPath>(p))) paths.push_back(static_cast<PolarPath>(p));
  }
  return paths;
}

// Compares every available path with the reference; returns false (after
// reporting the first differing word) on a mismatch.
bool CheckCase(const Case& c, const std::string& label) {
  const std::vector<uint32_t> expected = Run(c, true);
  for (PolarPath path : AvailablePaths()) {
    EXPECT_TRUE(narvolen::ForcePolarPath(path));
    const std::vector<uint32_t> actual = Run(c, false);
    for (size_t n = 0; n < expected.size(); ++n) {
      if (actual[n] != expected[n]) {
        ADD_FAILURE() << label << ": " << Describe(c) << ", path " << narvolen::PolarPathName(path)
                      << ": word " << n << " (" << n % c.width << ", " << n / c.width << ") is 0x" << std::hex
                      << actual[n] << ", reference 0x" << expected[n];
        return false;
      }
    }
  }
  return true;
}

class EquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override { narvolen::EnsureWeightTable(); }
  void TearDown() override { narvolen::ForcePolarPath(PolarPath::kScalar); }
};

TEST_F(EquivalenceTest, EveryPathIsAvailableOrReportsSo) {
  EXPECT_TRUE(narvolen::IsPolarPathAvailable(PolarPath::kScalar));
  for (int p = 0; p < narvolen::kPolarPathCount; ++p) {
    const PolarPath path = static_cast<PolarPath>(p);
    EXPECT_EQ(narvolen::ForcePolarPath(path), narvolen::IsPolarPathAvailable(path)) << narvolen::PolarPathName(path);
    if (narvolen::IsPolarPathAvailable(path)) EXPECT_EQ(narvolen::ActivePolarPath(), path);
  }
}

// Widths around every vector width (1, 2, 4, 8 lanes) and around the row
// blocks of the vector paths (64 columns; bands of 16 rows in the transposed
// cases), with the heights that matter: 1, 2, odd,
// even.
TEST_F(EquivalenceTest, SizesAroundVectorWidthsAndChunks) {
  const int32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 255, 256, 257, 513};
  const int32_t heights[] = {1, 2, 3, 4, 7, 16};
  uint64_t seed = 1;
  for (Map map : {Map::kConversion, Map::kInversion}) {
    for (int32_t w : widths) {
      for (int32_t h : heights) {
        for (double fit : {0.0, 1.0}) {
          ASSERT_TRUE(CheckCase({map, w, h, fit, 1.0, false, seed++}, "size table"));
          ASSERT_TRUE(CheckCase({map, h, w, fit, 0.5, false, seed++}, "size table, transposed"));
        }
      }
    }
  }
}

// frameFit and amount inside and outside [0, 1], zero and negative semi-axes
// (frameFit 2.5 on 6 x 8 makes radiusX 0), NaN and infinities, in place too.
TEST_F(EquivalenceTest, ParameterTable) {
  const double fits[] = {0, 1, 0.5, -0.25, 1.75, 2.5, 3, -1e300, kNaN, kInf, -kInf};
  const double amounts[] = {1, 0, 0.5, -0.5, 1.5, 7, kNaN, kInf, -kInf, -0.0};
  const int32_t sizes[][2] = {{6, 8}, {8, 6}, {16, 9}, {5, 5}, {33, 17}};
  uint64_t seed = 1000;
  for (Map map : {Map::kConversion, Map::kInversion}) {
    for (const auto& s : sizes) {
      for (double fit : fits) {
        for (double amount : amounts) {
          ASSERT_TRUE(CheckCase({map, s[0], s[1], fit, amount, false, seed}, "parameter table"));
          ASSERT_TRUE(CheckCase({map, s[0], s[1], fit, amount, true, seed++}, "parameter table"));
        }
      }
    }
  }
}

Case RandomCase(uint64_t seed) {
  std::mt19937_64 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
  auto parameter = [&]() -> double {
    const double special[] = {0, 1, 0.5, -0.5, 1.5, 2.5, kNaN, kInf, -kInf, -0.0};
    if (pick(3) == 0) return special[pick(10)];
    return std::uniform_real_distribution<double>(-1.5, 2.5)(random);
  };
  Case c;
  c.map = pick(2) ? Map::kConversion : Map::kInversion;
  c.width = 1 + pick(64);
  c.height = 1 + pick(64);
  c.frameFit = pick(4) ? std::uniform_real_distribution<double>(0, 1)(random) : parameter();
  c.amount = pick(4) ? std::uniform_real_distribution<double>(0, 1)(random) : parameter();
  if (pick(3) == 0) c.amount = 1;
  c.inPlace = pick(4) == 0;
  c.seed = seed;
  return c;
}

TEST_F(EquivalenceTest, SeededRandomCases) {
  if (const char* only = std::getenv("NARVOLEN_EQUIVALENCE_SEED")) {
    const uint64_t seed = std::strtoull(only, nullptr, 10);
    ASSERT_TRUE(CheckCase(RandomCase(seed), "seed " + std::to_string(seed)));
    return;
  }
  for (uint64_t seed = 1; seed <= 3000; ++seed) {
    ASSERT_TRUE(CheckCase(RandomCase(seed), "seed " + std::to_string(seed)));
  }
}

// A few large images, where the source points of neighbouring pixels spread
// over many rows and every chunk of a row is full.
TEST_F(EquivalenceTest, LargeImages) {
  const Case cases[] = {
      {Map::kConversion, 1024, 768, 1, 1, false, 7},    {Map::kInversion, 1024, 768, 1, 1, false, 8},
      {Map::kConversion, 1023, 769, 0, 0.75, true, 9},  {Map::kInversion, 1023, 769, 0.3, 1, true, 10},
      {Map::kConversion, 2000, 3, 0.5, 1, false, 11},   {Map::kInversion, 3, 2000, 0.5, 1, false, 12},
      {Map::kConversion, 1, 3000, 1, 1, false, 13},     {Map::kInversion, 3000, 2, 1, 1.25, false, 14},
      // Wider than 4096: bands of fewer rows.
      {Map::kConversion, 9001, 23, 1, 1, false, 15},    {Map::kInversion, 9001, 23, 0.5, 1, false, 16},
      // The conversion map's quick angle: the widest rows, amount far from
      // 1 and frameFit far outside [0, 1] widen its spread and lengthen the
      // lists of points given the exact atan2.
      {Map::kConversion, 46340, 3, 1, 1, false, 17},    {Map::kConversion, 4099, 37, -7, 17, false, 18},
      {Map::kConversion, 2049, 41, 40, -3, true, 19},   {Map::kConversion, 777, 333, 1e5, 1e-7, false, 20},
      {Map::kConversion, 1500, 90, 0.5, 2e6, false, 21}, {Map::kConversion, 640, 480, -3e12, 0.999, false, 22},
  };
  for (const Case& c : cases) ASSERT_TRUE(CheckCase(c, "large image"));
}

#if defined(__x86_64__)
// The vector paths compute the weights from a closed form instead of reading
// the table; random points need not meet every pair of fractions, so all
// 65536 are checked here.
TEST(VectorWeights, EveryPairOfFractionsGivesTheTableEntries) {
  narvolen::EnsureWeightTable();
  std::vector<int16_t> fracX(65536), fracY(65536);
  for (int n = 0; n < 65536; ++n) {
    fracX[n] = static_cast<int16_t>(n & 255);
    fracY[n] = static_cast<int16_t>(n >> 8);
  }
  using Weights = void (*)(const int16_t*, const int16_t*, int, uint64_t*) noexcept;
  const struct {
    PolarPath path;
    Weights weights;
  } paths[] = {{PolarPath::kSse41, narvolen::sse41::BilinearWeights},
               {PolarPath::kAvx2, narvolen::avx2::BilinearWeights}};
  for (const auto& p : paths) {
    if (!narvolen::IsPolarPathAvailable(p.path)) continue;
    std::vector<uint64_t> packed(65536);
    p.weights(fracX.data(), fracY.data(), 65536, packed.data());
    for (int n = 0; n < 65536; ++n) {
      const int fx = fracX[n], fy = fracY[n];
      const uint64_t expected = static_cast<uint64_t>(narvolen::WeightAt(255 - fx, 255 - fy)) |
                                static_cast<uint64_t>(narvolen::WeightAt(fx, 255 - fy)) << 16 |
                                static_cast<uint64_t>(narvolen::WeightAt(255 - fx, fy)) << 32 |
                                static_cast<uint64_t>(narvolen::WeightAt(fx, fy)) << 48;
      ASSERT_EQ(packed[n], expected) << narvolen::PolarPathName(p.path) << " fracX " << fx << " fracY " << fy;
    }
  }
}
#endif

TEST(SplitChannels, MatchesTheReferenceOnEveryLength) {
  for (int32_t count = 1; count <= 70; ++count) {
    for (int32_t height : {1, 3}) {
      std::mt19937 random(static_cast<uint32_t>(count * 7 + height));
      std::vector<uint32_t> image(static_cast<size_t>(count) * height);
      for (auto& word : image) word = random();
      narvolen::ChannelPlanes expected, actual;
      ASSERT_TRUE(narvolen::AllocateChannelPlanes(expected, image.size()));
      ASSERT_TRUE(narvolen::AllocateChannelPlanes(actual, image.size()));
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image.data());
      narvolen::SplitChannelsReference(bytes, count, height, expected);
      narvolen::SplitChannels(bytes, count, height, actual);
      for (int k = 0; k < narvolen::kChannelCount; ++k) {
        for (size_t n = 0; n < image.size(); ++n) {
          ASSERT_EQ(actual.plane[k][n], expected.plane[k][n]) << count << "x" << height << " plane " << k;
        }
        // The padding after the last pixel reads as zero.
        for (size_t n = 0; n < narvolen::kPlanePadding; ++n) ASSERT_EQ(actual.plane[k][image.size() + n], 0);
      }
      narvolen::ReleaseChannelPlanes(expected);
      narvolen::ReleaseChannelPlanes(actual);
    }
  }
}

}  // namespace
