// The instruction sets this build compiles the kernels for, slowest first, as
// the one list that the path table, the lane tests and the benchmark read:
// NARVOLEN_FOR_EACH_TARGET(X) expands X(bit, namespace, name) for every
// target in HWY_TARGETS, name being Highway's in lower case. Use it after
// the per-target passes (HWY_ONCE), where the namespaces are complete.
#pragma once

#include <hwy/detect_targets.h>

#if HWY_TARGETS & HWY_SSE4
#define NARVOLEN_TARGET_SSE4(X) X(HWY_SSE4, N_SSE4, "sse4")
#else
#define NARVOLEN_TARGET_SSE4(X)
#endif
#if HWY_TARGETS & HWY_AVX2
#define NARVOLEN_TARGET_AVX2(X) X(HWY_AVX2, N_AVX2, "avx2")
#else
#define NARVOLEN_TARGET_AVX2(X)
#endif
#if HWY_TARGETS & HWY_AVX3
#define NARVOLEN_TARGET_AVX3(X) X(HWY_AVX3, N_AVX3, "avx3")
#else
#define NARVOLEN_TARGET_AVX3(X)
#endif
#if HWY_TARGETS & HWY_AVX3_DL
#define NARVOLEN_TARGET_AVX3_DL(X) X(HWY_AVX3_DL, N_AVX3_DL, "avx3_dl")
#else
#define NARVOLEN_TARGET_AVX3_DL(X)
#endif
#if HWY_TARGETS & HWY_NEON
#define NARVOLEN_TARGET_NEON(X) X(HWY_NEON, N_NEON, "neon")
#else
#define NARVOLEN_TARGET_NEON(X)
#endif
#if HWY_TARGETS & HWY_SVE
#define NARVOLEN_TARGET_SVE(X) X(HWY_SVE, N_SVE, "sve")
#else
#define NARVOLEN_TARGET_SVE(X)
#endif
#if HWY_TARGETS & HWY_SVE2
#define NARVOLEN_TARGET_SVE2(X) X(HWY_SVE2, N_SVE2, "sve2")
#else
#define NARVOLEN_TARGET_SVE2(X)
#endif
#if HWY_TARGETS & HWY_SVE_256
#define NARVOLEN_TARGET_SVE_256(X) X(HWY_SVE_256, N_SVE_256, "sve_256")
#else
#define NARVOLEN_TARGET_SVE_256(X)
#endif
#if HWY_TARGETS & HWY_SVE2_128
#define NARVOLEN_TARGET_SVE2_128(X) X(HWY_SVE2_128, N_SVE2_128, "sve2_128")
#else
#define NARVOLEN_TARGET_SVE2_128(X)
#endif

// In Highway's order of its targets (it numbers better ones lower); the
// portable target, EMU128 on every architecture, first.
#define NARVOLEN_FOR_EACH_TARGET(X)                                                          \
  X(HWY_EMU128, N_EMU128, "emu128")                                                          \
  NARVOLEN_TARGET_SSE4(X) NARVOLEN_TARGET_AVX2(X) NARVOLEN_TARGET_AVX3(X)                    \
  NARVOLEN_TARGET_AVX3_DL(X) NARVOLEN_TARGET_NEON(X) NARVOLEN_TARGET_SVE(X)                  \
  NARVOLEN_TARGET_SVE2(X) NARVOLEN_TARGET_SVE_256(X) NARVOLEN_TARGET_SVE2_128(X)

static_assert(HWY_TARGETS & HWY_EMU128, "the build must compile the portable target");

// Every target Highway compiles must be in the list above: a kernel compiled
// for a target the list lacks would be reachable by no path. A Highway that
// adds targets stops the build here until the list names them (or
// CMakeLists.txt disables them).
#define NARVOLEN_LISTED_TARGETS                                                               \
  (HWY_EMU128 | HWY_SSE4 | HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL | HWY_NEON | HWY_SVE | HWY_SVE2 | \
   HWY_SVE_256 | HWY_SVE2_128)
static_assert((HWY_TARGETS & ~static_cast<long long>(NARVOLEN_LISTED_TARGETS)) == 0,
              "HWY_TARGETS holds a target that NARVOLEN_FOR_EACH_TARGET does not list");
