// The code paths of both maps in one table, and the choice among them, made
// once per loaded library: the fastest one the CPU runs, unless the
// environment asks for another.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "polar/polar_fast_maps.h"
#include "polar/polar_kernels.h"
#include "polar/polar_maps.h"
#include "resample/channel_planes.h"

namespace narvolen {

namespace {

bool Always() noexcept { return true; }

#if defined(NARVOLEN_X86_PATHS)
bool CpuHasSse41() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1");
}

// libgcc's test includes the operating system's support for the 256-bit
// registers (XGETBV).
bool CpuHasAvx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Each path's kernels: the C twins, replaced by every kernel the path has.
const PolarKernels kSse41Kernels = {ConversionRow_SSE41, InversionColumns_SSE41, InversionPoints_SSE41,
                                    PreparePoints_SSE41, SampleRun_SSE41};
const PolarKernels kAvx2Kernels = {ConversionRow_AVX2, InversionColumns_AVX2, InversionPoints_AVX2,
                                   PreparePoints_AVX2, SampleRun_AVX2};
#endif

struct PathEntry {
  const char* name;
  bool (*cpuRuns)() noexcept;  // null: not in this build
  const PolarKernels* kernels;  // null: the reference maps on planes
};

// Indexed by PolarPath, slowest first.
const PathEntry kPaths[kPolarPathCount] = {
    {"scalar", Always, nullptr},
#if defined(NARVOLEN_X86_PATHS)
    {"sse4.1", CpuHasSse41, &kSse41Kernels},
    {"avx2", CpuHasAvx2, &kAvx2Kernels},
#else
    {"sse4.1", nullptr, nullptr},
    {"avx2", nullptr, nullptr},
#endif
};

bool Runs(int path) noexcept {
  return path >= 0 && path < kPolarPathCount && kPaths[path].cpuRuns != nullptr &&
         kPaths[path].cpuRuns();
}

bool ScalarForcedByEnvironment() noexcept {
  const char* value = std::getenv("NARVOLEN_FORCE_SCALAR");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// NARVOLEN_PATH names a path; a name that is unknown or that this CPU cannot
// run is ignored.
int PathNamedByEnvironment() noexcept {
  const char* value = std::getenv("NARVOLEN_PATH");
  if (value == nullptr) return -1;
  for (int p = 0; p < kPolarPathCount; ++p) {
    if (std::strcmp(value, kPaths[p].name) == 0 && Runs(p)) return p;
  }
  return -1;
}

int ChoosePath() noexcept {
  if (ScalarForcedByEnvironment()) return static_cast<int>(PolarPath::kScalar);
  const int named = PathNamedByEnvironment();
  if (named >= 0) return named;
  for (int p = kPolarPathCount - 1; p > 0; --p) {
    if (Runs(p)) return p;
  }
  return static_cast<int>(PolarPath::kScalar);
}

// -1 until the first map call or ForcePolarPath; then a PolarPath value.
std::atomic<int> activePath{-1};

int CurrentPath() noexcept {
  int path = activePath.load(std::memory_order_relaxed);
  if (path < 0) {
    // Two threads may both get here on the first calls; both choose the
    // same path, and the first store wins.
    int expected = -1;
    activePath.compare_exchange_strong(expected, ChoosePath(), std::memory_order_relaxed);
    path = activePath.load(std::memory_order_relaxed);
  }
  return path;
}

// The reference path: four planes, the split, the reference map.
bool ReferenceWarp(PolarMapKind map, const uint8_t* source, uint8_t* destination, int32_t width,
                   int32_t height, double frameFit, double amount) noexcept {
  ChannelPlanes planes;
  if (!AllocateChannelPlanes(planes, static_cast<size_t>(width) * static_cast<size_t>(height))) {
    return false;
  }
  SplitChannels(source, width, height, planes);
  if (map == PolarMapKind::kConversion) {
    PolarConversionMapReference(planes, destination, width, height, frameFit, amount);
  } else {
    PolarInversionMapReference(planes, destination, width, height, frameFit, amount);
  }
  ReleaseChannelPlanes(planes);
  return true;
}

}  // namespace

const char* PolarPathName(PolarPath path) noexcept {
  const int p = static_cast<int>(path);
  return p >= 0 && p < kPolarPathCount ? kPaths[p].name : "unknown";
}

bool IsPolarPathAvailable(PolarPath path) noexcept { return Runs(static_cast<int>(path)); }

PolarPath ActivePolarPath() noexcept { return static_cast<PolarPath>(CurrentPath()); }

bool ForcePolarPath(PolarPath path) noexcept {
  if (!Runs(static_cast<int>(path))) return false;
  activePath.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

bool WarpPolarOnPath(PolarPath path, PolarMapKind map, const uint8_t* source, uint8_t* destination,
                     int32_t width, int32_t height, double frameFit, double amount) noexcept {
  if (width <= 0 || height <= 0) return true;
  const PolarKernels* kernels = kPaths[static_cast<int>(path)].kernels;
  if (kernels == nullptr) return ReferenceWarp(map, source, destination, width, height, frameFit, amount);
  return FastPolarWarp(*kernels, map, source, destination, width, height, frameFit, amount);
}

bool WarpPolar(PolarMapKind map, const uint8_t* source, uint8_t* destination, int32_t width,
               int32_t height, double frameFit, double amount) noexcept {
  return WarpPolarOnPath(static_cast<PolarPath>(CurrentPath()), map, source, destination, width,
                         height, frameFit, amount);
}

}  // namespace narvolen
