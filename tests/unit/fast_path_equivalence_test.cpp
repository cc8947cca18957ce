// Every code path of both maps, each forced in turn, and the C twins of the
// fast paths' kernels, against the reference maps on planes: word for word,
// on tables of edge cases and on seeded random images and parameters, with
// the destination a separate buffer (so the fast paths read the source in
// place), the source itself, or overlapping it by a few words either way
// (so they read a copy). Destinations start as garbage, so a word that a
// path fails to write shows. A failing random case names its seed; run it
// alone with NARVOLEN_EQUIVALENCE_SEED=<seed>.
#include <gtest/gtest.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "polar/polar_fast_maps.h"
#include "polar/polar_kernels.h"
#include "polar/polar_maps.h"
#include "resample/channel_planes.h"
#include "resample/weight_table.h"
#include "test_image.h"

namespace {

using narvolen::PolarMapKind;
using narvolen::PolarPath;
using narvolen::testing::Image;
using narvolen::testing::kGarbage;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Where the destination lies: apart from the source, on it, or shifted
// against it by a few words.
struct Placement {
  bool separate;
  int32_t shift;  // destination = source + shift words, when not separate
};
constexpr Placement kSeparate{true, 0}, kInPlace{false, 0};

struct Case {
  PolarMapKind map;
  int32_t width;
  int32_t height;
  double frameFit;
  double amount;
  Placement placement;
  uint64_t seed;  // of the image
};

std::string Describe(const Case& c) {
  std::ostringstream out;
  out << (c.map == PolarMapKind::kConversion ? "PolarConversion" : "PolarInversion") << " " << c.width
      << "x" << c.height << " frameFit " << c.frameFit << " amount " << c.amount;
  if (!c.placement.separate) out << " destination = source + " << c.placement.shift << " words";
  out << ", image seed " << c.seed;
  return out.str();
}

// A code path under test: a whole call on it.
struct Runner {
  std::string name;
  bool (*warp)(const Runner&, PolarMapKind, const uint8_t*, uint8_t*, int32_t, int32_t, double,
               double);
  PolarPath path;
};

bool WarpOnPath(const Runner& r, PolarMapKind map, const uint8_t* source, uint8_t* destination,
                int32_t w, int32_t h, double fit, double amount) {
  return narvolen::WarpPolarOnPath(r.path, map, source, destination, w, h, fit, amount);
}

bool WarpWithCKernels(const Runner&, PolarMapKind map, const uint8_t* source, uint8_t* destination,
                      int32_t w, int32_t h, double fit, double amount) {
  return narvolen::FastPolarWarp(narvolen::kPolarKernelsC, map, source, destination, w, h, fit, amount);
}

// Every available path, and the fast paths' drivers with every kernel's C twin.
std::vector<Runner> Runners() {
  std::vector<Runner> runners;
  for (PolarPath path : narvolen::testing::AvailablePaths()) {
    runners.push_back({narvolen::PolarPathName(path), WarpOnPath, path});
  }
  runners.push_back({"C kernels", WarpWithCKernels, PolarPath::kScalar});
  return runners;
}

// The reference maps on planes of the pristine source.
Image Expected(const Case& c, const Image& source) {
  return narvolen::testing::RunMap(narvolen::testing::ReferenceMapOf(c.map), source, c.width, c.height,
                                   c.frameFit, c.amount);
}

// One call as placed by the case; returns the destination's words.
Image Run(const Runner& runner, const Case& c, const Image& source) {
  const size_t count = source.size();
  const int32_t shift = c.placement.separate ? 0 : c.placement.shift;
  const size_t pad = static_cast<size_t>(std::abs(shift));
  // One buffer for both when they overlap; the source sits after the
  // destination's start for a negative shift.
  std::vector<uint32_t> shared(count + pad, kGarbage), destinationOnly;
  uint32_t* src = shared.data() + (shift < 0 ? pad : 0);
  std::copy(source.begin(), source.end(), src);
  uint32_t* dst;
  if (c.placement.separate) {
    destinationOnly.assign(count, kGarbage);
    dst = destinationOnly.data();
  } else {
    dst = src + shift;
  }
  EXPECT_TRUE(runner.warp(runner, c.map, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                          c.width, c.height, c.frameFit, c.amount));
  return Image(dst, dst + count);
}

// Compares every runner with the reference; returns false (after reporting
// the first differing word) on a mismatch.
bool CheckCase(const Case& c, const std::string& label) {
  const Image source = narvolen::testing::RandomImageWithRuns(c.width, c.height, c.seed);
  const Image expected = Expected(c, source);
  for (const Runner& runner : Runners()) {
    const Image actual = Run(runner, c, source);
    for (size_t n = 0; n < expected.size(); ++n) {
      if (actual[n] != expected[n]) {
        ADD_FAILURE() << label << ": " << Describe(c) << ", " << runner.name << ": word " << n << " ("
                      << n % c.width << ", " << n / c.width << ") is 0x" << std::hex << actual[n]
                      << ", reference 0x" << expected[n];
        return false;
      }
    }
  }
  return true;
}

class EquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override { narvolen::EnsureWeightTable(); }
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
  for (PolarMapKind map : {PolarMapKind::kConversion, PolarMapKind::kInversion}) {
    for (int32_t w : widths) {
      for (int32_t h : heights) {
        for (double fit : {0.0, 1.0}) {
          ASSERT_TRUE(CheckCase({map, w, h, fit, 1.0, kSeparate, seed++}, "size table"));
          ASSERT_TRUE(CheckCase({map, h, w, fit, 0.5, kSeparate, seed++}, "size table, transposed"));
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
  for (PolarMapKind map : {PolarMapKind::kConversion, PolarMapKind::kInversion}) {
    for (const auto& s : sizes) {
      for (double fit : fits) {
        for (double amount : amounts) {
          ASSERT_TRUE(CheckCase({map, s[0], s[1], fit, amount, kSeparate, seed}, "parameter table"));
          ASSERT_TRUE(CheckCase({map, s[0], s[1], fit, amount, kInPlace, seed++}, "parameter table"));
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
  c.map = pick(2) ? PolarMapKind::kConversion : PolarMapKind::kInversion;
  c.width = 1 + pick(64);
  c.height = 1 + pick(64);
  c.frameFit = pick(4) ? std::uniform_real_distribution<double>(0, 1)(random) : parameter();
  c.amount = pick(4) ? std::uniform_real_distribution<double>(0, 1)(random) : parameter();
  if (pick(3) == 0) c.amount = 1;
  // Half the cases apart (read in place), the rest on the source or
  // shifted against it by up to a row and a bit, or nearly the whole image.
  c.placement = kSeparate;
  if (pick(2) == 0) {
    const int32_t count = c.width * c.height;
    const int32_t shifts[] = {0, 1, 2, 3, c.width, c.width + 1, count - 1, 1 + pick(count)};
    const int32_t shift = shifts[pick(8)];
    c.placement = {false, pick(2) ? shift : -shift};
  }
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
      {PolarMapKind::kConversion, 1024, 768, 1, 1, kSeparate, 7},    {PolarMapKind::kInversion, 1024, 768, 1, 1, kSeparate, 8},
      {PolarMapKind::kConversion, 1023, 769, 0, 0.75, kInPlace, 9},  {PolarMapKind::kInversion, 1023, 769, 0.3, 1, kInPlace, 10},
      {PolarMapKind::kConversion, 2000, 3, 0.5, 1, kSeparate, 11},   {PolarMapKind::kInversion, 3, 2000, 0.5, 1, kSeparate, 12},
      {PolarMapKind::kConversion, 1, 3000, 1, 1, kSeparate, 13},     {PolarMapKind::kInversion, 3000, 2, 1, 1.25, kSeparate, 14},
      // Wider than 4096: bands of fewer rows.
      {PolarMapKind::kConversion, 9001, 23, 1, 1, kSeparate, 15},    {PolarMapKind::kInversion, 9001, 23, 0.5, 1, kSeparate, 16},
      // The conversion map's quick angle: the widest rows, amount far from
      // 1 and frameFit far outside [0, 1] widen its spread and lengthen the
      // lists of points given the exact atan2.
      {PolarMapKind::kConversion, 46340, 3, 1, 1, kSeparate, 17},    {PolarMapKind::kConversion, 4099, 37, -7, 17, kSeparate, 18},
      {PolarMapKind::kConversion, 2049, 41, 40, -3, kInPlace, 19},   {PolarMapKind::kConversion, 777, 333, 1e5, 1e-7, kSeparate, 20},
      {PolarMapKind::kConversion, 1500, 90, 0.5, 2e6, kSeparate, 21}, {PolarMapKind::kConversion, 640, 480, -3e12, 0.999, kSeparate, 22},
  };
  for (const Case& c : cases) ASSERT_TRUE(CheckCase(c, "large image"));
}

// Destinations shifted against the source by a word, a few words, about a
// row or nearly the whole image, either way: the fast paths must read only
// their copy once they start writing.
TEST_F(EquivalenceTest, PartlyOverlappingBuffers) {
  const int32_t sizes[][2] = {{1, 7}, {2, 2}, {5, 3}, {64, 17}, {70, 40}};
  uint64_t seed = 5000;
  for (PolarMapKind map : {PolarMapKind::kConversion, PolarMapKind::kInversion}) {
    for (const auto& s : sizes) {
      const int32_t w = s[0], count = s[0] * s[1];
      for (int32_t shift : {1, 3, w - 1, w, w + 1, count - 1, count}) {
        for (int32_t sign : {1, -1}) {
          const Case c{map, s[0], s[1], 0.5, 0.875, {false, sign * shift}, seed++};
          ASSERT_TRUE(CheckCase(c, "overlap"));
        }
      }
    }
  }
}

// Reading the source in place, no path may touch a byte outside it: the
// image is put flush against an inaccessible page, after its last byte and
// before its first, so that any such read faults. amount 0 samples every
// pixel, the bottom right corner too.
#if defined(_WIN32)
size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
uint8_t* MapPages(size_t length) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}
bool ForbidPage(uint8_t* page, size_t size) {
  DWORD previous;
  return VirtualProtect(page, size, PAGE_NOACCESS, &previous) != 0;
}
void UnmapPages(uint8_t* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }
#else
size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
uint8_t* MapPages(size_t length) {
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapping);
}
bool ForbidPage(uint8_t* page, size_t size) { return mprotect(page, size, PROT_NONE) == 0; }
void UnmapPages(uint8_t* base, size_t length) { munmap(base, length); }
#endif

class GuardedImage {
 public:
  GuardedImage(const Image& image, bool againstEnd) {
    const size_t page = PageSize();
    const size_t bytes = image.size() * 4;
    const size_t body = (bytes + page - 1) / page * page;
    length_ = body + 2 * page;
    base_ = MapPages(length_);
    if (base_ == nullptr) std::abort();
    if (!ForbidPage(base_, page) || !ForbidPage(base_ + page + body, page)) std::abort();
    pixels_ = base_ + page + (againstEnd ? body - bytes : 0);
    std::memcpy(pixels_, image.data(), bytes);
  }
  ~GuardedImage() { UnmapPages(base_, length_); }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  const uint8_t* pixels() const { return pixels_; }

 private:
  uint8_t* base_;
  uint8_t* pixels_;
  size_t length_;
};

TEST_F(EquivalenceTest, ReadsNoByteOutsideTheSource) {
  const int32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 5}, {64, 3}, {17, 17}, {65, 33}, {1024, 4}};
  const double parameters[][2] = {{1, 1}, {0, 1}, {0.5, 0.0}, {1, 0.0}, {-0.5, 1.25}, {2.5, 1}};
  uint64_t seed = 9000;
  for (const auto& s : sizes) {
    const Image source = narvolen::testing::RandomImageWithRuns(s[0], s[1], seed++);
    for (bool againstEnd : {true, false}) {
      const GuardedImage guarded(source, againstEnd);
      for (PolarMapKind map : {PolarMapKind::kConversion, PolarMapKind::kInversion}) {
        for (const auto& p : parameters) {
          const Case c{map, s[0], s[1], p[0], p[1], kSeparate, 0};
          const Image expected = Expected(c, source);
          for (const Runner& runner : Runners()) {
            Image out(source.size(), kGarbage);
            ASSERT_TRUE(runner.warp(runner, map, guarded.pixels(), reinterpret_cast<uint8_t*>(out.data()), s[0],
                                    s[1], p[0], p[1]));
            ASSERT_EQ(out, expected) << Describe(c) << ", " << runner.name;
          }
        }
      }
    }
  }
}

#if defined(NARVOLEN_X86_PATHS)
// The vector weights come from a closed form instead of the table that the
// C twin reads; random points need not meet every pair of fractions, so all
// 65536 are checked here, inside and outside the source, and with the pair
// moved left on the last column (where fracX is 0).
TEST(VectorWeights, EveryPairOfFractionsGivesTheCTwinsWeights) {
  if (!narvolen::IsPolarPathAvailable(PolarPath::kSse41)) GTEST_SKIP() << "no SSE4.1";
  narvolen::EnsureWeightTable();
  constexpr int kPairs = 65536;
  std::vector<int16_t> fracX(kPairs), fracY(kPairs), inside(kPairs), moved(kPairs);
  for (int n = 0; n < kPairs; ++n) {
    fracX[n] = static_cast<int16_t>(n & 255);
    fracY[n] = static_cast<int16_t>(n >> 8);
  }
  const struct {
    int16_t inside;
    bool moveOnColumnZero;
  } masks[] = {{-1, false}, {0, false}, {-1, true}, {0, true}};
  for (const auto& m : masks) {
    for (int n = 0; n < kPairs; ++n) {
      inside[n] = m.inside;
      moved[n] = m.moveOnColumnZero && fracX[n] == 0 ? -1 : 0;
    }
    std::vector<uint64_t> expected(kPairs), actual(kPairs);
    narvolen::BilinearWeights_C(fracX.data(), fracY.data(), inside.data(), moved.data(), kPairs, expected.data());
    narvolen::BilinearWeights_SSE41(fracX.data(), fracY.data(), inside.data(), moved.data(), kPairs, actual.data());
    for (int n = 0; n < kPairs; ++n) {
      ASSERT_EQ(actual[n], expected[n]) << "fracX " << fracX[n] << " fracY " << fracY[n] << " inside "
                                        << m.inside << " moved " << moved[n];
    }
  }
  // The C twin itself: the table's entries, 0 outside, and a moved pair's
  // weights one lane up.
  const int16_t one[] = {37}, other[] = {200}, yes[] = {-1}, no[] = {0}, zero[] = {0};
  uint64_t w;
  narvolen::BilinearWeights_C(one, other, yes, no, 1, &w);
  EXPECT_EQ(w, static_cast<uint64_t>(narvolen::WeightAt(218, 55)) |
                   static_cast<uint64_t>(narvolen::WeightAt(37, 55)) << 16 |
                   static_cast<uint64_t>(narvolen::WeightAt(218, 200)) << 32 |
                   static_cast<uint64_t>(narvolen::WeightAt(37, 200)) << 48);
  narvolen::BilinearWeights_C(one, other, no, no, 1, &w);
  EXPECT_EQ(w, 0u);
  narvolen::BilinearWeights_C(zero, other, yes, yes, 1, &w);
  EXPECT_EQ(w, static_cast<uint64_t>(narvolen::WeightAt(255, 55)) << 16 |
                   static_cast<uint64_t>(narvolen::WeightAt(255, 200)) << 48);
}

// Every kernel that prepares points gives the C twin's terms: on every pair
// of fractions (the AVX2 kernel computes the weights on its own), on the
// last column and row, and outside.
TEST(PreparePoints, EveryKernelGivesTheCTwinsTerms) {
  narvolen::EnsureWeightTable();
  const narvolen::PointBounds bounds{4, 3, 5, 4, 4};  // a 5 x 4 image
  struct Kernel {
    PolarPath path;
    narvolen::PreparePointsKernel prepare;
    const char* name;
  };
  const Kernel kernels[] = {{PolarPath::kSse41, narvolen::PreparePoints_SSE41, "SSE4.1"},
                            {PolarPath::kAvx2, narvolen::PreparePoints_AVX2, "AVX2"}};
  // 65536 pairs of fractions on (1, 1), and points on the edges and outside.
  std::vector<double> sx, sy;
  for (int n = 0; n < 65536; ++n) {
    sx.push_back(1 + (n & 255) / 256.0);
    sy.push_back(1 + (n >> 8) / 256.0);
  }
  const double edges[][2] = {{4, 0}, {4, 3}, {4, 2.5}, {0, 3}, {2.75, 3}, {4, 1e-300}, {0, 0},
                             {-1e-300, 1}, {4.000000000000001, 1}, {1, 3.0000000000000004},
                             {kNaN, 1}, {1, kInf}, {-kInf, 2}, {1e300, 1}, {3.99609375, 2.99609375}, {-0.0, -0.0}};
  for (const auto& e : edges) {
    sx.push_back(e[0]);
    sy.push_back(e[1]);
  }
  while (sx.size() % narvolen::kBlockPoints != 0) {
    sx.push_back(2.5);
    sy.push_back(1.5);
  }
  auto* expected = new narvolen::BlockPoints();
  auto* actual = new narvolen::BlockPoints();
  for (const Kernel& k : kernels) {
    if (!narvolen::IsPolarPathAvailable(k.path)) continue;
    for (size_t at = 0; at < sx.size(); at += narvolen::kBlockPoints) {
      const int32_t count = narvolen::kBlockPoints;
      const int expectedInside = narvolen::PreparePoints_C(&sx[at], &sy[at], count, bounds, *expected, 0);
      const int actualInside = k.prepare(&sx[at], &sy[at], count, bounds, *actual, 0);
      EXPECT_EQ(actualInside != 0, expectedInside != 0) << k.name;
      for (int n = 0; n < count; ++n) {
        const std::string point = std::string(k.name) + " at (" + std::to_string(sx[at + n]) + ", " +
                                  std::to_string(sy[at + n]) + ")";
        ASSERT_EQ(actual->weights[n], expected->weights[n]) << point;
        if (expected->weights[n] == 0) continue;  // outside: the indices do not matter
        ASSERT_EQ(actual->index[n], expected->index[n]) << point;
        ASSERT_EQ(actual->below[n], expected->below[n]) << point;
      }
    }
  }
  delete expected;
  delete actual;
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
