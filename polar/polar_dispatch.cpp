// Chooses the code path of both maps once per loaded library: the fastest
// one the CPU runs, unless NARVOLEN_FORCE_SCALAR asks for the reference code.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "polar/polar_maps.h"
#include "polar/polar_maps_paths.h"

namespace narvolen {

namespace {

// -1 until the first map call or ForcePolarPath; then a PolarPath value.
std::atomic<int> activePath{-1};

bool CpuRuns(PolarPath path) noexcept {
  switch (path) {
    case PolarPath::kScalar:
      return true;
#if defined(NARVOLEN_X86_PATHS)
    case PolarPath::kSse41:
      __builtin_cpu_init();
      return __builtin_cpu_supports("sse4.1");
    case PolarPath::kAvx2:
      // libgcc's test includes the operating system's support for the
      // 256-bit registers (XGETBV).
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

bool ScalarForcedByEnvironment() noexcept {
  const char* value = std::getenv("NARVOLEN_FORCE_SCALAR");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

PolarPath ChoosePath() noexcept {
  if (ScalarForcedByEnvironment()) return PolarPath::kScalar;
  for (int p = kPolarPathCount - 1; p > 0; --p) {
    if (CpuRuns(static_cast<PolarPath>(p))) return static_cast<PolarPath>(p);
  }
  return PolarPath::kScalar;
}

PolarPath CurrentPath() noexcept {
  int path = activePath.load(std::memory_order_relaxed);
  if (path < 0) {
    // Two threads may both get here on the first calls; both choose the
    // same path, and the first store wins.
    int expected = -1;
    const int chosen = static_cast<int>(ChoosePath());
    activePath.compare_exchange_strong(expected, chosen, std::memory_order_relaxed);
    path = activePath.load(std::memory_order_relaxed);
  }
  return static_cast<PolarPath>(path);
}

}  // namespace

const char* PolarPathName(PolarPath path) noexcept {
  switch (path) {
    case PolarPath::kScalar:
      return "scalar";
    case PolarPath::kSse41:
      return "sse4.1";
    case PolarPath::kAvx2:
      return "avx2";
  }
  return "unknown";
}

bool IsPolarPathAvailable(PolarPath path) noexcept { return CpuRuns(path); }

PolarPath ActivePolarPath() noexcept { return CurrentPath(); }

bool ForcePolarPath(PolarPath path) noexcept {
  if (!CpuRuns(path)) return false;
  activePath.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

void PolarConversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                        int32_t height, double frameFit, double amount) noexcept {
  switch (CurrentPath()) {
#if defined(NARVOLEN_X86_PATHS)
    case PolarPath::kAvx2:
      return avx2::PolarConversionMap(planes, destination, width, height, frameFit, amount);
    case PolarPath::kSse41:
      return sse41::PolarConversionMap(planes, destination, width, height, frameFit, amount);
#endif
    default:
      return PolarConversionMapReference(planes, destination, width, height, frameFit, amount);
  }
}

void PolarInversionMap(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                       int32_t height, double frameFit, double amount) noexcept {
  switch (CurrentPath()) {
#if defined(NARVOLEN_X86_PATHS)
    case PolarPath::kAvx2:
      return avx2::PolarInversionMap(planes, destination, width, height, frameFit, amount);
    case PolarPath::kSse41:
      return sse41::PolarInversionMap(planes, destination, width, height, frameFit, amount);
#endif
    default:
      return PolarInversionMapReference(planes, destination, width, height, frameFit, amount);
  }
}

}  // namespace narvolen
