// Every code path of both maps, one per instruction set this build and CPU
// have, against the reference maps on planes: word for word,
// on tables of edge cases and on seeded random images and parameters, with
// the destination a separate buffer (so the paths read the source in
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
#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "polar/polar_kernels.h"
#include "polar/polar_maps.h"
#include "polar/test_entry_points.h"
#include "reference/weight_table.h"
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
  PolarPath path;
  bool warp(PolarMapKind map, const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, double fit,
            double amount) const {
    return narvolen::WarpPolarOnPath(path, map, source, destination, w, h, fit, amount);
  }
};

// Every path this build holds and this CPU runs.
std::vector<Runner> Runners() {
  std::vector<Runner> runners;
  for (PolarPath path : narvolen::testing::AvailablePaths()) {
    runners.push_back({narvolen::PolarPathName(path), path});
  }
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
  EXPECT_TRUE(runner.warp(c.map, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                          c.width, c.height, c.frameFit, c.amount));
  return Image(dst, dst + count);
}

// Compares the runners with the reference; returns false (after reporting
// the first differing word) on a mismatch.
bool CheckCaseOn(const std::vector<Runner>& runners, const Case& c, const std::string& label) {
  const Image source = narvolen::testing::RandomImageWithRuns(c.width, c.height, c.seed);
  const Image expected = Expected(c, source);
  for (const Runner& runner : runners) {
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

// ... on every path this CPU runs.
bool CheckCase(const Case& c, const std::string& label) { return CheckCaseOn(Runners(), c, label); }

class EquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override { narvolen::EnsureWeightTable(); }
};

// Whether this CPU runs a path, as the CPU itself reports it (the compiler's
// CPUID reading on x86, the kernel's hardware capabilities on aarch64),
// apart from Highway's detection that the path table uses; -1 where this
// test has no such knowledge of the name. (F16C, LZCNT and VAES, which
// Highway also asks for, come with AVX2 and with the AVX3_DL set on every
// CPU, and clang cannot name them here.)
int CpuReportsPath(const std::string& name) {
  if (name == "emu128") return 1;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                    __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma");
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  const bool avx3dl = avx3 && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("vpclmulqdq") &&
                      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                      __builtin_cpu_supports("avx512vpopcntdq") &&
                      __builtin_cpu_supports("avx512bitalg");
  if (name == "sse4") return sse4;
  if (name == "avx2") return avx2;
  if (name == "avx3") return avx3;
  if (name == "avx3_dl") return avx3dl;
#elif defined(__aarch64__) && defined(__linux__)
  const unsigned long caps = getauxval(AT_HWCAP), caps2 = getauxval(AT_HWCAP2);
  if (name == "neon") return (caps & HWCAP_AES) != 0;
  if (name == "sve") return (caps & HWCAP_SVE) != 0;
  if (name == "sve2") return (caps2 & HWCAP2_SVE2) != 0;
#endif
  return -1;
}

TEST_F(EquivalenceTest, PathsAvailableAreThoseTheCpuRuns) {
  EXPECT_TRUE(narvolen::IsPolarPathAvailable(narvolen::kPortablePath));
  std::string runs;
  for (const Runner& runner : Runners()) runs += " " + runner.name;
  std::printf("default path: %s; paths this CPU runs:%s\n", narvolen::PolarPathName(narvolen::ActivePolarPath()),
              runs.c_str());
  for (int p = 0; p < narvolen::PolarPathCount(); ++p) {
    const PolarPath path = p;
    const std::string name = narvolen::PolarPathName(path);
    const bool available = narvolen::IsPolarPathAvailable(path);
    const int reported = CpuReportsPath(name);
    if (reported >= 0) EXPECT_EQ(available, reported == 1) << name << ": the CPU says " << reported;
    // A path that is not available cannot be forced, and leaves the choice.
    const PolarPath before = narvolen::ActivePolarPath();
    EXPECT_EQ(narvolen::ForcePolarPath(path), available) << name;
    EXPECT_EQ(narvolen::ActivePolarPath(), available ? path : before) << name;
  }
}

// Every path this build compiled, each as a test of its own, so that one
// this CPU cannot run shows in the summary as skipped, by name. One that
// runs writes the reference's words on a few cases of both maps, apart and
// in place.
class CompiledPath : public ::testing::TestWithParam<PolarPath> {
 protected:
  void SetUp() override { narvolen::EnsureWeightTable(); }
};

TEST_P(CompiledPath, RunsOnThisCpuOrIsSkipped) {
  const PolarPath path = GetParam();
  const std::string name = narvolen::PolarPathName(path);
  if (!narvolen::IsPolarPathAvailable(path)) GTEST_SKIP() << name << " is compiled but this CPU cannot run it";
  uint64_t seed = 1;
  for (PolarMapKind map : {PolarMapKind::kConversion, PolarMapKind::kInversion}) {
    for (double fit : {0.0, 1.0}) {
      for (Placement placement : {kSeparate, kInPlace}) {
        ASSERT_TRUE(CheckCaseOn({{name, path}}, {map, 65, 33, fit, 1.0, placement, seed++}, "compiled path"));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CompiledPath, ::testing::Range(0, narvolen::PolarPathCount()),
                         [](const auto& info) { return std::string(narvolen::PolarPathName(info.param)); });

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

// The conversion map computes rows j and height - j together and walks
// each band of upper rows (8 or, in tall enough images, 16 of them up to
// width 4096) before the band of their mirror rows: heights around whole bands, both parities (an odd
// height has no middle row), the first band's mirror band one row shorter,
// a middle band of one row; images wider than 4096 (bands of fewer rows,
// 6 and 3 below); the centre row and column
// with their signed zeros (even sizes), zero and negative semi-axes, amount
// far from 1, NaN and infinities, in place.
TEST_F(EquivalenceTest, MirrorRowsAcrossBands) {
  const int32_t heights[] = {2, 3, 31, 32, 33, 34, 35, 47, 48, 49, 50, 64, 65, 66};
  const int32_t widths[] = {8, 65};
  const double parameters[][2] = {{0, 1},   {1, 1},    {-0.25, 1}, {3, 0.5},   {1, 7},
                                  {0.5, -2}, {kNaN, 1}, {1, kInf},  {1.75, 1e-3}};
  uint64_t seed = 5000;
  for (int32_t h : heights) {
    for (int32_t w : widths) {
      for (const auto& p : parameters) {
        for (Placement placement : {kSeparate, kInPlace}) {
          ASSERT_TRUE(CheckCase({PolarMapKind::kConversion, w, h, p[0], p[1], placement, seed++}, "mirror rows"));
        }
      }
    }
  }
  // A zero radiusY (8 x 6, frameFit 2.5) and a zero radiusX (6 x 8); wide
  // images.
  const Case cases[] = {
      {PolarMapKind::kConversion, 8, 6, 2.5, 1, kSeparate, 1},      {PolarMapKind::kConversion, 6, 8, 2.5, 1, kInPlace, 2},
      {PolarMapKind::kConversion, 5000, 41, 1, 1, kSeparate, 3},    {PolarMapKind::kConversion, 5001, 40, 0, 0.5, kInPlace, 4},
      {PolarMapKind::kConversion, 10000, 27, -0.5, 1, kSeparate, 5},
      // Bands of 16 rows.
      {PolarMapKind::kConversion, 64, 2600, 1, 1, kSeparate, 6},    {PolarMapKind::kConversion, 65, 2601, 0, 0.5, kInPlace, 7},
  };
  for (const Case& c : cases) ASSERT_TRUE(CheckCase(c, "mirror rows"));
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
      // Widths a power of two from 1024 on: read through a copy with padded
      // rows (up to 2^22 pixels, 2^20 for PolarInversion).
      {PolarMapKind::kConversion, 2048, 40, 1, 1, kSeparate, 23},   {PolarMapKind::kInversion, 2048, 40, 0, 1, kSeparate, 24},
      {PolarMapKind::kConversion, 4096, 9, 0.5, 0.75, kInPlace, 25}, {PolarMapKind::kInversion, 1024, 1100, 1, 1, kSeparate, 26},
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
// row or nearly the whole image, either way: the paths must read only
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

// Which calls copy the source: those whose destination overlaps it, and
// those one pixel wide, whatever their size.
// Copied: an overlapping or one-wide source, and one whose width is a power
// of two from 1024 on (up to 2^22 pixels, 2^20 for PolarInversion), into
// rows padded by one cache line, on the paths whose kernels pad such rows
// (the others read that source in place).
TEST(WorkingBytes, OnlyOverlappingOneWideOrAliasingImagesAreCopied) {
  // Addresses only compared, never read; they fit 32 bits.
  const uint8_t* source = reinterpret_cast<const uint8_t*>(uintptr_t{0x10000000});
  uint8_t* apart = reinterpret_cast<uint8_t*>(uintptr_t{0x50000000});
  const struct {
    int32_t width, height;
    uint8_t* destination;
    int32_t pitch[2];  // of the copy for PolarConversion and PolarInversion; 0 for none
  } cases[] = {{1040, 1008, apart, {0, 0}},       {3072, 1024, apart, {0, 0}},      {512, 512, apart, {0, 0}},
               {2, 46000, apart, {0, 0}},         {1, 100, apart, {1, 1}},          {64, 64, nullptr, {64, 64}},
               {1024, 1024, apart, {1040, 1040}}, {1024, 1025, apart, {1040, 0}},   {2048, 3, apart, {2064, 2064}},
               {2048, 2048, apart, {2064, 0}},    {2048, 2049, apart, {0, 0}},
               {4096, 4096, apart, {0, 0}},       {4096, 4096, nullptr, {4096, 4096}}};
  for (PolarPath path : narvolen::testing::AvailablePaths()) {
    const bool pads = narvolen::PolarPathKernels(path).padsAliasingRows;
    for (const auto& c : cases) {
      for (int m = 0; m < 2; ++m) {
        const PolarMapKind map = m == 0 ? PolarMapKind::kConversion : PolarMapKind::kInversion;
        uint8_t* destination = c.destination != nullptr ? c.destination : const_cast<uint8_t*>(source) + 4;
        // Every padded case has its destination apart: unpadded, it is read in place.
        const int32_t pitch = !pads && c.pitch[m] > c.width ? 0 : c.pitch[m];
        const size_t image = static_cast<size_t>(c.width) * c.height * 4;
        const size_t copy = static_cast<size_t>(pitch) * c.height * 4;
        const size_t bytes = narvolen::WarpWorkingBytes(path, map, source, destination, c.width, c.height);
        const std::string label = std::string(narvolen::PolarPathName(path)) + " " + std::to_string(c.width) +
                                  "x" + std::to_string(c.height) + " map " + std::to_string(m) + ": " +
                                  std::to_string(bytes) + " bytes";
        // A copy takes at least the image; without one, a small image may still
        // take more in its band arrays, so the call in place (which copies)
        // must take the whole image more.
        if (pitch > 0 || c.pitch[m] == 0) EXPECT_EQ(bytes >= image, pitch > 0) << label;
        if (pitch == 0) {
          const uint8_t* overlapping = source + 4;
          const size_t inPlace = narvolen::WarpWorkingBytes(path, map, source, const_cast<uint8_t*>(overlapping),
                                                            c.width, c.height);
          EXPECT_GE(inPlace, bytes + image) << label;
        }
        // At least the copy, with its rows padded by a cache line where they are.
        EXPECT_GE(bytes, copy) << label;
        if (pitch > c.width) EXPECT_GE(bytes, image + static_cast<size_t>(c.height) * 64) << label;
      }
    }
  }
}

// Sizes past the maps' contract are refused before anything is touched: the
// buffers here are far smaller than such an image, so a call that went on
// would write outside them. The largest squared diagonal within the limit
// runs.
TEST_F(EquivalenceTest, SizesPastTheLimitsAreRefusedUntouched) {
  const struct {
    int32_t width, height;
  } refused[] = {{46341, 1}, {1, 46341}, {32768, 32768}, {32768, 16384}, {46340, 46340}, {INT32_MAX, 1}};
  std::vector<uint32_t> source(64, 0x01020304), destination(64, kGarbage);
  for (const Runner& runner : Runners()) {
    for (PolarMapKind map : {PolarMapKind::kConversion, PolarMapKind::kInversion}) {
      for (const auto& r : refused) {
        EXPECT_FALSE(runner.warp(map, reinterpret_cast<const uint8_t*>(source.data()),
                                 reinterpret_cast<uint8_t*>(destination.data()), r.width, r.height, 1, 1))
            << runner.name << " " << r.width << "x" << r.height;
        EXPECT_EQ(narvolen::WarpWorkingBytes(runner.path, map, reinterpret_cast<const uint8_t*>(source.data()),
                                             reinterpret_cast<uint8_t*>(destination.data()), r.width, r.height),
                  0u);
      }
      for (uint32_t word : destination) ASSERT_EQ(word, kGarbage) << runner.name;
    }
  }
  // 46340^2 + 7^2 is 2147395649: within the limit.
  const Case within{PolarMapKind::kConversion, 46340, 7, 1, 1, kSeparate, 5};
  EXPECT_TRUE(CheckCase(within, "largest diagonal"));
  EXPECT_TRUE(CheckCase({PolarMapKind::kInversion, 7, 46340, 1, 1, kSeparate, 6}, "largest diagonal"));
}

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
            ASSERT_TRUE(runner.warp(map, guarded.pixels(), reinterpret_cast<uint8_t*>(out.data()), s[0],
                                    s[1], p[0], p[1]));
            ASSERT_EQ(out, expected) << Describe(c) << ", " << runner.name;
          }
        }
      }
    }
  }
}

// The sampler terms of one point as the reference computes them: the
// truncations of bilinear sampling, the table's weights, 0 outside, and a
// pair on the last column moved one word left with its weights one lane up.
struct Terms {
  int32_t index, below;
  uint32_t top, bottom;
};
Terms ExpectedTerms(double sx, double sy, const narvolen::PointBounds& b) {
  if (!(0 <= sx && sx <= b.lastColumn && 0 <= sy && sy <= b.lastRow)) return {0, 0, 0, 0};
  const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
  const int fx = static_cast<int>((sx - x0) * 256.0), fy = static_cast<int>((sy - y0) * 256.0);
  uint32_t w00 = narvolen::WeightAt(255 - fx, 255 - fy), w10 = narvolen::WeightAt(fx, 255 - fy);
  uint32_t w01 = narvolen::WeightAt(255 - fx, fy), w11 = narvolen::WeightAt(fx, fy);
  const bool moved = x0 == b.edgeColumn;
  if (moved) {  // fracX is 0 there, so w10 and w11 are 0
    w10 = w00, w11 = w01, w00 = w01 = 0;
  }
  const int32_t index = y0 * b.width + x0 - (moved ? 1 : 0);
  return {index, index + (y0 < b.height - 1 ? b.width : 0), w00 | w10 << 16, w01 | w11 << 16};
}

// Every path's point preparation gives the reference's terms: on every one
// of the 65536 pairs of fractions (the kernels compute the table's entries
// instead of reading them; random images need not meet every pair), on the
// last column and row, and outside.
TEST(PreparePoints, EveryPathGivesTheReferenceTerms) {
  narvolen::EnsureWeightTable();
  const narvolen::PointBounds bounds = narvolen::BoundsOf(5, 4);
  std::vector<double> sx, sy;
  for (int n = 0; n < 65536; ++n) {
    sx.push_back(1 + (n & 255) / 256.0);
    sy.push_back(1 + (n >> 8) / 256.0);
  }
  // The last column too, where the pair moves left and fracX is 0.
  for (int n = 0; n < 256; ++n) {
    sx.push_back(4);
    sy.push_back(1 + n / 256.0);
  }
  const double edges[][2] = {{4, 0}, {4, 3}, {4, 2.5}, {0, 3}, {2.75, 3}, {4, 1e-300}, {0, 0},
                             {-1e-300, 1}, {4.000000000000001, 1}, {1, 3.0000000000000004},
                             {kNaN, 1}, {1, kInf}, {-kInf, 2}, {1e300, 1}, {3.99609375, 2.99609375}, {-0.0, -0.0},
                             {-1e300, 1e300}, {kNaN, kNaN}};
  for (const auto& e : edges) {
    sx.push_back(e[0]);
    sy.push_back(e[1]);
  }
  while (sx.size() % narvolen::kBlockPoints != 0) {
    sx.push_back(2.5);
    sy.push_back(1.5);
  }
  auto* actual = new narvolen::BlockPoints();
  for (const Runner& runner : Runners()) {
    const narvolen::PolarKernels& kernels = narvolen::PolarPathKernels(runner.path);
    for (size_t at = 0; at < sx.size(); at += narvolen::kBlockPoints) {
      bool anyExpected = false;
      const bool anyInside = kernels.preparePoints(&sx[at], &sy[at], narvolen::kBlockPoints, bounds, *actual, 0);
      for (int n = 0; n < narvolen::kBlockPoints; ++n) {
        const Terms expected = ExpectedTerms(sx[at + n], sy[at + n], bounds);
        anyExpected |= expected.top != 0 || expected.bottom != 0;
        const std::string point = runner.name + " at (" + std::to_string(sx[at + n]) + ", " +
                                  std::to_string(sy[at + n]) + ")";
        ASSERT_EQ(actual->topWeights[n], expected.top) << point;
        ASSERT_EQ(actual->bottomWeights[n], expected.bottom) << point;
        if (expected.top == 0 && expected.bottom == 0) {
          // Outside: the sampler still reads both pairs, with weights 0, so
          // each pair must lie in the image.
          for (int32_t pair : {actual->index[n], actual->below[n]}) {
            ASSERT_GE(pair, 0) << point;
            ASSERT_LT(pair + 1, bounds.width * bounds.height) << point;
          }
          continue;
        }
        ASSERT_EQ(actual->index[n], expected.index) << point;
        ASSERT_EQ(actual->below[n], expected.below) << point;
      }
      EXPECT_EQ(anyInside, anyExpected) << runner.name;
    }
  }
  delete actual;
}

}  // namespace
