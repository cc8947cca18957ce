// What polar_maps.h declares: the code paths of both maps in one table, one
// entry per instruction set the kernels were compiled for; the choice among
// them, made once per loaded library (the fastest one the CPU runs, unless
// the environment asks for another); and WarpPolar, which hands the chosen
// path's kernels to the driver (warp_driver.h, where the sizes are checked).
//
// The CPU's instruction sets come from hwy::SupportedTargets(). Nothing here
// changes Highway's own dispatch state, which any other Highway user in the
// host process shares.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "polar/polar_maps.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "polar/polar_kernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen {
namespace HWY_NAMESPACE {

// This target's kernels.
extern const PolarKernels kKernels;
const PolarKernels kKernels = {ConversionRows, InversionColumns, InversionPoints, PreparePoints, SampleRun,
                               HWY_TARGET != HWY_EMU128};

}  // namespace HWY_NAMESPACE
}  // namespace narvolen
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <hwy/targets.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "polar/compiled_targets.h"
#include "polar/polar_maps.h"
#include "polar/test_entry_points.h"
#include "polar/warp_driver.h"

namespace narvolen {

namespace {

struct PathEntry {
  const char* name;
  int64_t target;  // Highway's bit; the portable target runs everywhere
  const PolarKernels* kernels;
};

#define NARVOLEN_PATH_ENTRY(bit, ns, name) {name, bit, &ns::kKernels},
const PathEntry kPaths[] = {NARVOLEN_FOR_EACH_TARGET(NARVOLEN_PATH_ENTRY)};
#undef NARVOLEN_PATH_ENTRY
constexpr int kPathCount = static_cast<int>(sizeof kPaths / sizeof kPaths[0]);

// Other names a path answers to.
const char* const kAliases[][2] = {{"scalar", "emu128"}, {"sse4.1", "sse4"}, {"avx512", "avx3"}};

bool Runs(PolarPath path) noexcept {
  if (path < 0 || path >= kPathCount) return false;
  return kPaths[path].target == HWY_EMU128 || (hwy::SupportedTargets() & kPaths[path].target) != 0;
}

bool ScalarForcedByEnvironment() noexcept {
  const char* value = std::getenv("NARVOLEN_FORCE_SCALAR");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

PolarPath FastestRunnable() noexcept {
  for (PolarPath p = kPathCount - 1; p > kPortablePath; --p) {
    if (Runs(p)) return p;
  }
  return kPortablePath;
}

// NARVOLEN_PATH names a path; a name that is unknown or that this CPU cannot
// run is ignored.
PolarPath ChoosePath() noexcept {
  if (ScalarForcedByEnvironment()) return kPortablePath;
  const char* named = std::getenv("NARVOLEN_PATH");
  const PolarPath path = named == nullptr ? kNoPolarPath : PolarPathNamed(named);
  return Runs(path) ? path : FastestRunnable();
}

// kNoPolarPath until the first map call or ForcePolarPath; then a path.
std::atomic<PolarPath> activePath{kNoPolarPath};

PolarPath CurrentPath() noexcept {
  PolarPath path = activePath.load(std::memory_order_relaxed);
  if (path == kNoPolarPath) {
    // Two threads may both get here on the first calls; both choose the
    // same path, and the first store wins.
    PolarPath expected = kNoPolarPath;
    activePath.compare_exchange_strong(expected, ChoosePath(), std::memory_order_relaxed);
    path = activePath.load(std::memory_order_relaxed);
  }
  return path;
}

}  // namespace

int PolarPathCount() noexcept { return kPathCount; }

const char* PolarPathName(PolarPath path) noexcept {
  return path >= 0 && path < kPathCount ? kPaths[path].name : "unknown";
}

PolarPath PolarPathNamed(const char* name) noexcept {
  for (const auto& alias : kAliases) {
    if (std::strcmp(name, alias[0]) == 0) name = alias[1];
  }
  for (PolarPath p = 0; p < kPathCount; ++p) {
    if (std::strcmp(name, kPaths[p].name) == 0) return p;
  }
  return kNoPolarPath;
}

bool IsPolarPathAvailable(PolarPath path) noexcept { return Runs(path); }

PolarPath ActivePolarPath() noexcept { return CurrentPath(); }

bool ForcePolarPath(PolarPath path) noexcept {
  if (!Runs(path)) return false;
  activePath.store(path, std::memory_order_relaxed);
  return true;
}

const PolarKernels& PolarPathKernels(PolarPath path) noexcept { return *kPaths[path].kernels; }

size_t WarpWorkingBytes(PolarPath path, PolarMapKind map, const uint8_t* source, const uint8_t* destination,
                        int32_t width, int32_t height) noexcept {
  return WorkingBytesWithKernels(*kPaths[path].kernels, map, source, destination, width, height);
}

bool WarpPolarOnPath(PolarPath path, PolarMapKind map, const uint8_t* source, uint8_t* destination,
                     int32_t width, int32_t height, double frameFit, double amount) noexcept {
  return WarpWithKernels(*kPaths[path].kernels, map, source, destination, width, height, frameFit, amount);
}

bool WarpPolar(PolarMapKind map, const uint8_t* source, uint8_t* destination, int32_t width,
               int32_t height, double frameFit, double amount) noexcept {
  return WarpPolarOnPath(CurrentPath(), map, source, destination, width, height, frameFit, amount);
}

}  // namespace narvolen
#endif  // HWY_ONCE
