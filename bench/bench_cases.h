// The benchmark's one table of cases and the code paths it times on each.
#pragma once

#include <cstdio>
#include <string>

#include "polar/polar_maps.h"

namespace bench {

struct Size {
  int width;
  int height;
};

inline std::string SizeName(const Size& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

enum Function { kConversion = 0, kInversion = 1 };
inline const char* FunctionName(Function f) { return f == kConversion ? "PolarConversion" : "PolarInversion"; }

// Who does the work of a case. The named runners come first; runner
// PathRunner(p) is a copy of the module told NARVOLEN_PATH=<name of path p>,
// one for each path of this build that this CPU runs.
enum Runner : int {
  kFast,          // the built module, on the path it picks (the fastest)
  kFastInPlace,   // the same with source = destination: it samples a copy
  kBaseline,      // another build of the module (--narvolen_baseline_dir), the "before"
  kReference,     // the plain definition: split into planes, the reference map, planes released
  kOpenCv1,       // cv::warpPolar on one thread
  kOpenCvDefault, // cv::warpPolar on OpenCV's default thread count
  kFloor,         // what any call must do: read the source, write the destination
  kFloorCopy,     // ... and copy the source once into fresh working memory
  kOpenCvRemap,   // cv::remap on one thread with the same map, precomputed in CV_16SC2
  kLoadFloor,     // the sampler's loads alone: two 8-byte loads per pixel in the module's block order
  kFirstPath
};
// Room for every path of any build (aarch64 has the most).
constexpr int kMaxPaths = 12;
constexpr int kRunnerCount = kFirstPath + kMaxPaths;

inline Runner PathRunner(int path) { return static_cast<Runner>(kFirstPath + path); }
inline bool IsPathRunner(Runner r) { return r >= kFirstPath; }
inline narvolen::PolarPath PathOf(Runner r) { return static_cast<narvolen::PolarPath>(r - kFirstPath); }

inline std::string RunnerName(Runner r) {
  static const char* const names[kFirstPath] = {"fast",    "fastInPlace",   "baseline", "reference",
                                                "opencv1", "opencvDefault", "floor",    "floorCopy",
                                                "opencvRemap", "loadFloor"};
  return IsPathRunner(r) ? narvolen::PolarPathName(PathOf(r)) : names[r];
}

// Targets of the fast path against OpenCV on one thread, throughput ratio.
struct Case {
  Function function;
  Size size;
  double frameFit;
  double amount;
  bool main;      // in the main table: every runner times it
  double target;  // the speed goal against OpenCV on one thread; 0 for none
};

// Every case the benchmark times. The main cases (frameFit 1 and 0, amount
// 1) run on every runner; the others only on the fast path.
inline const Case kCases[] = {
    {kConversion, {512, 512}, 1, 1, true, 1.2},
    {kConversion, {1024, 1024}, 1, 1, true, 1.5},
    {kConversion, {1920, 1080}, 1, 1, true, 0},
    {kConversion, {3840, 2160}, 1, 1, true, 1.5},
    {kConversion, {4096, 4096}, 1, 1, true, 2.0},
    {kConversion, {512, 512}, 0, 1, true, 1.2},
    {kConversion, {1024, 1024}, 0, 1, true, 1.5},
    {kConversion, {1920, 1080}, 0, 1, true, 0},
    {kConversion, {3840, 2160}, 0, 1, true, 1.5},
    {kConversion, {4096, 4096}, 0, 1, true, 2.0},
    {kInversion, {512, 512}, 1, 1, true, 1.2},
    {kInversion, {1024, 1024}, 1, 1, true, 1.5},
    {kInversion, {1920, 1080}, 1, 1, true, 0},
    {kInversion, {3840, 2160}, 1, 1, true, 1.5},
    {kInversion, {4096, 4096}, 1, 1, true, 2.5},
    {kInversion, {512, 512}, 0, 1, true, 1.2},
    {kInversion, {1024, 1024}, 0, 1, true, 1.5},
    {kInversion, {1920, 1080}, 0, 1, true, 0},
    {kInversion, {3840, 2160}, 0, 1, true, 1.5},
    {kInversion, {4096, 4096}, 0, 1, true, 2.5},
    // Each power-of-two size beside a nearby size that is not one, all on
    // the fast path alone so that they are timed alike (the summary prints
    // the ratio of their costs per pixel).
    {kConversion, {1024, 1024}, 1, 1, false, 0},
    {kConversion, {1040, 1008}, 1, 1, false, 0},
    {kConversion, {4096, 4096}, 1, 1, false, 0},
    {kConversion, {2048, 2048}, 1, 1, false, 0},
    {kConversion, {2064, 2032}, 1, 1, false, 0},
    {kConversion, {4112, 4080}, 1, 1, false, 0},
    {kConversion, {1024, 1024}, 0, 1, false, 0},
    {kConversion, {1040, 1008}, 0, 1, false, 0},
    {kConversion, {4096, 4096}, 0, 1, false, 0},
    {kConversion, {2048, 2048}, 0, 1, false, 0},
    {kConversion, {2064, 2032}, 0, 1, false, 0},
    {kConversion, {4112, 4080}, 0, 1, false, 0},
    {kInversion, {1024, 1024}, 1, 1, false, 0},
    {kInversion, {1040, 1008}, 1, 1, false, 0},
    {kInversion, {4096, 4096}, 1, 1, false, 0},
    {kInversion, {2048, 2048}, 1, 1, false, 0},
    {kInversion, {2064, 2032}, 1, 1, false, 0},
    {kInversion, {4112, 4080}, 1, 1, false, 0},
    {kInversion, {1024, 1024}, 0, 1, false, 0},
    {kInversion, {1040, 1008}, 0, 1, false, 0},
    {kInversion, {4096, 4096}, 0, 1, false, 0},
    {kInversion, {2048, 2048}, 0, 1, false, 0},
    {kInversion, {2064, 2032}, 0, 1, false, 0},
    {kInversion, {4112, 4080}, 0, 1, false, 0},
    {kConversion, {1024, 1024}, 1, 0.5, false, 0},
    {kConversion, {3840, 2160}, 0, 0.5, false, 0},
    {kInversion, {1024, 1024}, 1, 0.5, false, 0},
    {kInversion, {3840, 2160}, 0, 0.5, false, 0},
};

inline std::string CaseName(const Case& c) {
  char parameters[64];
  std::snprintf(parameters, sizeof parameters, "/fit%g/amount%g", c.frameFit, c.amount);
  // The power-of-two comparisons repeat main cases' parameters.
  const char* pair = !c.main && c.amount == 1 ? "/pair" : "";
  return std::string(FunctionName(c.function)) + "/" + SizeName(c.size) + parameters + pair;
}

}  // namespace bench
