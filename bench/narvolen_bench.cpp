// Benchmark of PolarConversion and PolarInversion through the Lua call of the
// real Narvolen.so, loaded with require into a lua_State of our own, on the
// cases and runners of bench_cases.h:
//   - the fast path (whatever the module picks on this CPU), with separate
//     buffers (it reads the source in place) and in place (it samples a
//     copy); a copy of the module told NARVOLEN_PATH=<name> for every path
//     of this build that this CPU runs, the portable one too; and with
//     --narvolen_baseline_dir=DIR the Narvolen.so in DIR, an earlier build,
//     so that before and after are timed in the same run;
//   - the reference: the plain definition the tests check every path
//     against, as a call would run it (the source split into four planes,
//     the reference map, the planes released), unless --narvolen_no_reference;
//   - OpenCV's cv::warpPolar on the same 4-channel image (INTER_LINEAR, centre
//     (w/2, h/2), maxRadius half the diagonal), on one thread and, when the
//     process may run on more than one CPU, on OpenCV's default thread count,
//     when built with OpenCV;
//   - OpenCV's cv::remap on one thread, handed the same map precomputed in
//     CV_16SC2 (the reference's source points converted by cv::convertMaps;
//     making the map is not timed), INTER_LINEAR with a constant border of 0;
//   - a floor: the source read and the destination written once, and that
//     with a copy of the source into fresh working memory taken as a call
//     takes it;
//   - the floor of the sampler's loads: the two 8-byte loads of every
//     pixel's sample, at the indices the module computes, in its order of
//     bands and blocks, with its requests for the next block's lines; the
//     indices come from the reference's points, stored in that order (not
//     timed, but read while timed: 4 bytes per pixel in one stream).
// Every side takes its per-call temporaries (warpPolar's two float maps,
// remap's buffers, the module's working memory) through malloc, so the
// heap's policy decides whether a call pays fresh page faults. The timing
// process keeps the heap: no block is mapped on its own and freed memory
// stays resident, which serves every side at its best. The benchmark then
// runs itself twice more, one pass each (--narvolen_pass=...):
//   - "defaults": the module and the peers timed again in a process with
//     glibc's own heap policy, the one a program gets that sets none;
//   - "memory": the rise of resident memory over one call, with every block
//     of 1 MiB or more mapped afresh and unmapped when freed, so that each
//     call's working memory shows in it.
// The machine is shared and noisy, so every runner takes each case in turn,
// round after round (--narvolen_rounds=N, 3 unless given), and the summary
// keeps the median of the rounds, and of each round's ratio for the
// ratios. Pin the process to one quiet CPU (taskset -c N) for figures worth
// comparing. It prints a markdown summary after Google Benchmark's own
// output, and with --narvolen_out=DIR writes it to DIR/perf.md and the chart
// data to DIR/perf.dat.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(NARVOLEN_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "bench_cases.h"
#include "bench_summary.h"
#include "polar/polar_maps.h"
#include "polar/warp_driver.h"
#include "polar/working_memory.h"
#include "reference/channel_planes.h"
#include "reference/polar_maps_reference.h"
#include "reference/weight_table.h"

namespace bench {
namespace {

constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

// One loaded copy of the module.
struct LuaModule {
  lua_State* L = nullptr;
  int functionRef[2] = {LUA_NOREF, LUA_NOREF};
  bool loaded() const { return L != nullptr; }
};

// Loads Narvolen.so from directory into a state of its own and makes its
// first call, which chooses its path, with the environment variables given.
LuaModule LoadModule(const std::string& directory, const char* path) {
  if (path != nullptr) setenv("NARVOLEN_PATH", path, 1);
  LuaModule m;
  m.L = luaL_newstate();
  luaL_openlibs(m.L);
  const std::string script = "package.cpath = '" + directory + "/?.so'\nreturn require 'Narvolen'";
  if (luaL_dostring(m.L, script.c_str()) != 0) {
    std::fprintf(stderr, "cannot load Narvolen from %s: %s\n", directory.c_str(), lua_tostring(m.L, -1));
    std::exit(1);
  }
  for (int f = 0; f < 2; ++f) {
    lua_getfield(m.L, -1, FunctionName(static_cast<Function>(f)));
    m.functionRef[f] = luaL_ref(m.L, LUA_REGISTRYINDEX);
  }
  lua_pop(m.L, 1);
  uint32_t tiny[4] = {1, 2, 3, 4}, tinyOut[4];
  lua_rawgeti(m.L, LUA_REGISTRYINDEX, m.functionRef[0]);
  lua_pushlightuserdata(m.L, tiny);
  lua_pushlightuserdata(m.L, tinyOut);
  for (double v : {2.0, 2.0, 1.0, 1.0}) lua_pushnumber(m.L, v);
  lua_pcall(m.L, 6, 1, 0);
  lua_pop(m.L, 1);
  unsetenv("NARVOLEN_PATH");
  return m;
}

// A copy of directory's Narvolen.so under a fresh name, so that it loads as
// a library of its own with its own choice of path.
std::string CopyModule(const std::string& directory, const std::string& tag) {
  const std::filesystem::path copy =
      std::filesystem::temp_directory_path() / ("narvolen-bench-" + tag + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(directory + "/Narvolen.so", copy / "Narvolen.so",
                             std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

void CallModule(const LuaModule& m, Function function, const void* source, void* destination, const Case& c) {
  lua_rawgeti(m.L, LUA_REGISTRYINDEX, m.functionRef[function]);
  lua_pushlightuserdata(m.L, const_cast<void*>(source));
  lua_pushlightuserdata(m.L, destination);
  lua_pushnumber(m.L, c.size.width);
  lua_pushnumber(m.L, c.size.height);
  lua_pushnumber(m.L, c.frameFit);
  lua_pushnumber(m.L, c.amount);
  if (lua_pcall(m.L, 6, 1, 0) != 0) {
    std::fprintf(stderr, "call failed: %s\n", lua_tostring(m.L, -1));
    std::exit(1);
  }
  lua_pop(m.L, 1);
}

LuaModule modules[kRunnerCount];  // for the runners that call a module

// Source images (random bytes) and destinations, one pair per size, touched
// once so that the timings see warm caller buffers as a host would.
struct Images {
  std::vector<uint32_t> source, destination;
};
std::map<std::string, Images> images;

Images& ImagesFor(const Size& s) {
  Images& im = images[SizeName(s)];
  if (im.source.empty()) {
    const size_t count = static_cast<size_t>(s.width) * s.height;
    std::mt19937 random(12345);
    im.source.resize(count);
    for (auto& word : im.source) word = random();
    im.destination.assign(count, 0);
  }
  return im;
}

Results results;

// Resident-set figures of this process, in KiB; writing 5 to clear_refs
// resets the high-water mark to the current resident size.
long ReadStatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

void RecordPeak(int c, Runner runner) {
  const Case& k = kCases[c];
  const LuaModule& m = modules[runner == kFastInPlace ? kFast : runner];
  Images& im = ImagesFor(k.size);
  void* destination = im.destination.data();
  const void* source = runner == kFastInPlace ? destination : im.source.data();
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = ReadStatusKiB("VmRSS");
  CallModule(m, k.function, source, destination, k);
  const long peak = ReadStatusKiB("VmHWM");
  if (before >= 0 && peak >= 0) results.peakMiB[{c, runner}] = (peak - before) / 1024.0;
}

// What the remap and load-floor runners need of a case, made from the
// reference's source points once per case and kept for the next runner.
struct CaseMap {
  int caseIndex = -1;
  std::vector<int32_t> index;  // the sampler's top indices in the module's block order
#if defined(NARVOLEN_BENCH_OPENCV)
  cv::Mat map1, map2;  // CV_16SC2 and CV_16UC1
#endif
};
CaseMap caseMap;

// Rows per band, as the module takes them.
int BandRowsOf(const Size& s) {
  int rows = 65536 / s.width;
  rows = std::min({rows, narvolen::kBandRows, s.height});
  return std::max(rows, 1);
}

// Calls visit(n) for every destination word n in the module's order: bands
// of rows, blocks of kBandColumns columns, each block row by row.
template <class Visit>
void InBlockOrder(const Size& s, Visit visit) {
  const int bandRows = BandRowsOf(s);
  for (int j0 = 0; j0 < s.height; j0 += bandRows) {
    const int rows = std::min(bandRows, s.height - j0);
    for (int start = 0; start < s.width; start += narvolen::kBandColumns) {
      const int count = std::min(narvolen::kBandColumns, s.width - start);
      for (int r = 0; r < rows; ++r) {
        for (int n = 0; n < count; ++n) visit(static_cast<size_t>(j0 + r) * s.width + start + n);
      }
    }
  }
}

const CaseMap& MapOf(int c) {
  if (caseMap.caseIndex == c) return caseMap;
  caseMap = CaseMap();
  const Case& k = kCases[c];
  const int w = k.size.width, h = k.size.height;
  const size_t count = static_cast<size_t>(w) * h;
  std::vector<double> sx(count), sy(count);
  narvolen::PolarMapPointsReference(k.function == kConversion, w, h, k.frameFit, k.amount, sx.data(), sy.data());
  // The module's indices: y0 * width + x0, one word to the left on the last
  // column, 0 outside.
  caseMap.index.reserve(count);
  InBlockOrder(k.size, [&](size_t n) {
    const bool inside = sx[n] >= 0 && sx[n] <= w - 1 && sy[n] >= 0 && sy[n] <= h - 1;
    int32_t index = 0;
    if (inside) {
      const int x0 = static_cast<int>(sx[n]), y0 = static_cast<int>(sy[n]);
      index = y0 * w + x0 - (x0 == w - 1 && w >= 2 ? 1 : 0);
    }
    caseMap.index.push_back(index);
  });
#if defined(NARVOLEN_BENCH_OPENCV)
  cv::Mat mapX(h, w, CV_32FC1), mapY(h, w, CV_32FC1);
  for (size_t n = 0; n < count; ++n) {
    const bool inside = sx[n] >= 0 && sx[n] <= w - 1 && sy[n] >= 0 && sy[n] <= h - 1;
    mapX.ptr<float>()[n] = inside ? static_cast<float>(sx[n]) : -10.0f;
    mapY.ptr<float>()[n] = inside ? static_cast<float>(sy[n]) : -10.0f;
  }
  cv::convertMaps(mapX, mapY, caseMap.map1, caseMap.map2, CV_16SC2);
#endif
  caseMap.caseIndex = c;
  return caseMap;
}

// Two 8-byte loads per pixel at the module's indices, in its order, with its
// requests for every fourth point's lines of the same row of the next block
// before each block row; the words stored are a cheap mix of the loads. The
// pair below is index + width, clamped to the image's last pair (the module
// reads the same row again on the last row: a few points at most).
void RunLoadFloor(benchmark::State& state, int c) {
  const Case& k = kCases[c];
  const CaseMap& m = MapOf(c);
  Images& im = ImagesFor(k.size);
  const auto* pixels = reinterpret_cast<const uint8_t*>(im.source.data());
  uint32_t* out = im.destination.data();
  const Size s = k.size;
  const int bandRows = BandRowsOf(s);
  const int32_t lastPair = s.width * s.height - 2;
  for (auto _ : state) {
    const int32_t* index = m.index.data();
    for (int j0 = 0; j0 < s.height; j0 += bandRows) {
      const int rows = std::min(bandRows, s.height - j0);
      for (int start = 0; start < s.width; start += narvolen::kBandColumns) {
        const int count = std::min(narvolen::kBandColumns, s.width - start);
        const size_t blockPoints = static_cast<size_t>(rows) * count;
        // The next block in the walk has the same rows, or those of the
        // next band (the last band may have fewer).
        const bool last = j0 + rows >= s.height && start + count >= s.width;
        const int nextCount = start + count < s.width ? std::min(narvolen::kBandColumns, s.width - start - count)
                                                      : std::min(narvolen::kBandColumns, s.width);
        const int nextRows = start + count < s.width ? rows : std::min(bandRows, s.height - j0 - rows);
        const int32_t* nextIndex = index + blockPoints;
        for (int r = 0; r < rows; ++r) {
          if (!last && r < nextRows) {
            const int32_t* ni = nextIndex + static_cast<size_t>(r) * nextCount;
            for (int n = 0; n < nextCount; n += 4) {
              __builtin_prefetch(pixels + 4 * static_cast<size_t>(ni[n]));
              __builtin_prefetch(pixels + 4 * static_cast<size_t>(std::min(ni[n] + s.width, lastPair)));
            }
          }
          uint32_t* row = out + static_cast<size_t>(j0 + r) * s.width + start;
          for (int n = 0; n < count; ++n) {
            uint64_t top, bottom;
            std::memcpy(&top, pixels + 4 * static_cast<size_t>(index[n]), 8);
            std::memcpy(&bottom, pixels + 4 * static_cast<size_t>(std::min(index[n] + s.width, lastPair)), 8);
            row[n] = static_cast<uint32_t>(top + bottom + (top >> 32) + (bottom >> 32));
          }
          index += count;
        }
      }
    }
    benchmark::ClobberMemory();
  }
}

#if defined(NARVOLEN_BENCH_OPENCV)
void RunOpenCvRemap(benchmark::State& state, int c) {
  const Case& k = kCases[c];
  const CaseMap& m = MapOf(c);
  Images& im = ImagesFor(k.size);
  cv::setNumThreads(1);
  const cv::Mat source(k.size.height, k.size.width, CV_8UC4, im.source.data());
  cv::Mat destination(k.size.height, k.size.width, CV_8UC4, im.destination.data());
  for (auto _ : state) {
    cv::remap(source, destination, m.map1, m.map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
}

// PolarConversion is rectangle -> disc, OpenCV's WARP_INVERSE_MAP;
// PolarInversion disc -> rectangle.
void RunOpenCv(benchmark::State& state, const Case& c, int threads) {
  Images& im = ImagesFor(c.size);
  cv::setNumThreads(threads);
  const cv::Mat source(c.size.height, c.size.width, CV_8UC4, im.source.data());
  cv::Mat destination(c.size.height, c.size.width, CV_8UC4, im.destination.data());
  const cv::Point2f center(c.size.width * 0.5f, c.size.height * 0.5f);
  const double maxRadius =
      std::sqrt(double(c.size.width) * c.size.width + double(c.size.height) * c.size.height) * 0.5;
  const int flags = cv::INTER_LINEAR | cv::WARP_POLAR_LINEAR |
                    (c.function == kConversion ? cv::WARP_INVERSE_MAP : 0);
  if (threads != 1) results.openCvThreads = cv::getNumThreads();
  for (auto _ : state) {
    cv::warpPolar(source, destination, destination.size(), center, maxRadius, flags);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
}
#endif

// Each call splits its source into planes of its own, as the plane path of
// the module once did, so that the portable path is timed against it.
void RunReference(benchmark::State& state, const Case& c) {
  Images& im = ImagesFor(c.size);
  narvolen::EnsureWeightTable();
  const auto* source = reinterpret_cast<const uint8_t*>(im.source.data());
  auto* destination = reinterpret_cast<uint8_t*>(im.destination.data());
  const auto map = c.function == kConversion ? narvolen::PolarConversionMapReference
                                             : narvolen::PolarInversionMapReference;
  for (auto _ : state) {
    narvolen::ChannelPlanes planes;
    if (!narvolen::AllocateChannelPlanes(planes, im.source.size())) std::abort();
    narvolen::SplitChannels(source, c.size.width, c.size.height, planes);
    map(planes, destination, c.size.width, c.size.height, c.frameFit, c.amount);
    narvolen::ReleaseChannelPlanes(planes);
    benchmark::ClobberMemory();
  }
}

void RunFloor(benchmark::State& state, const Case& c, bool copy) {
  Images& im = ImagesFor(c.size);
  const size_t bytes = im.source.size() * 4;
  for (auto _ : state) {
    const void* from = im.source.data();
    void* block = nullptr;
    if (copy) {
      block = narvolen::AllocateLargeWorkingMemory(bytes);
      if (block == nullptr) std::abort();
      std::memcpy(block, from, bytes);
      from = block;
    }
    std::memcpy(im.destination.data(), from, bytes);
    benchmark::ClobberMemory();
    narvolen::ReleaseWorkingMemory(block);
  }
}

void RunCase(benchmark::State& state, int c, Runner runner) {
  const Case& k = kCases[c];
  Images& im = ImagesFor(k.size);
  switch (runner) {
#if defined(NARVOLEN_BENCH_OPENCV)
    case kOpenCv1:
    case kOpenCvDefault:
      RunOpenCv(state, k, runner == kOpenCv1 ? 1 : -1);
      break;
    case kOpenCvRemap:
      RunOpenCvRemap(state, c);
      break;
#endif
    case kFloor:
    case kFloorCopy:
      RunFloor(state, k, runner == kFloorCopy);
      break;
    case kLoadFloor:
      RunLoadFloor(state, c);
      break;
    case kReference:
      RunReference(state, k);
      break;
    default: {
      const LuaModule& m = modules[runner == kFastInPlace ? kFast : runner];
      void* destination = im.destination.data();
      const void* source = runner == kFastInPlace ? destination : im.source.data();
      for (auto _ : state) {
        CallModule(m, k.function, source, destination, k);
        benchmark::ClobberMemory();
      }
    }
  }
  const double pixels = static_cast<double>(k.size.width) * k.size.height;
  state.counters["ns/px"] = benchmark::Counter(pixels * state.iterations() * 1e-9,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Keeps each run's time per call for the summary.
class RoundReporter : public benchmark::ConsoleReporter {
 public:
  RoundReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  std::map<std::string, std::pair<int, Runner>> keyOf;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto key = keyOf.find(run.run_name.function_name);
      if (key == keyOf.end()) continue;
      const double ms = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
      results.milliseconds[key->second].push_back(ms);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

bool withReference = true;

int AllowedCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The CPUs this process may run on, as taskset names them ("12", "2-11").
std::string AllowedCpuList() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    list += (list.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
    cpu = last;
  }
  return list;
}

// The passes of a run: the timing one and the two this process starts in
// processes of their own.
enum class Pass { kTiming, kDefaults, kMemory };

// Heap policies, set before the first large block. Kept: every block from
// the heap (none mapped on its own) and no memory handed back, so a call's
// temporaries are pages the process already has. Memory: each block of
// 1 MiB or more mapped afresh and unmapped when freed, so each call's
// working memory shows in the rise of resident memory (a fixed threshold:
// glibc otherwise raises it after the first large free).
void SetHeapPolicy(Pass pass) {
  if (pass == Pass::kTiming) {
    if (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1) {
      std::fprintf(stderr, "mallopt refused the kept heap\n");
      std::exit(1);
    }
  } else if (pass == Pass::kMemory) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  }
}

// Which runners a pass times on a case.
bool TimedIn(Pass pass, const Case& c, Runner runner) {
  if (pass == Pass::kMemory) return false;
  if (!c.main && runner != kFast && runner != kBaseline) return false;
  if (pass == Pass::kDefaults) {
    return runner == kFast || runner == kFastInPlace || runner == kOpenCv1 || runner == kOpenCvDefault ||
           runner == kOpenCvRemap;
  }
  return true;
}

// Runs this program again for one pass, which writes its figures to a file
// of ours, one per line: "ms CASE RUNNER VALUE" or "peak CASE RUNNER MIB".
void RunPass(const char* pass, const std::vector<std::string>& forwarded, Results& into) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("narvolen-bench-" + std::string(pass) + "-" + std::to_string(getpid())))
          .string();
  std::vector<std::string> words = {"/proc/self/exe", std::string("--narvolen_pass=") + pass,
                                    "--narvolen_pass_file=" + file};
  words.insert(words.end(), forwarded.begin(), forwarded.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s pass failed\n", pass);
    std::exit(1);
  }
  std::ifstream in(file);
  std::string kind;
  int c = 0, runner = 0;
  double value = 0;
  while (in >> kind >> c >> runner >> value) {
    const std::pair<int, Runner> key{c, static_cast<Runner>(runner)};
    if (kind == "peak") into.peakMiB[key] = value;
    if (kind == "ms") into.defaultsMilliseconds[key].push_back(value);
  }
  std::filesystem::remove(file);
}

bool Available(Runner runner) {
  switch (runner) {
    case kReference:
      return withReference;
    case kFastInPlace:
      return modules[kFast].loaded();
    case kOpenCvDefault:
      // On one CPU OpenCV's default is one thread: the kOpenCv1 figure.
      if (AllowedCpus() < 2) return false;
      [[fallthrough]];
    case kOpenCv1:
    case kOpenCvRemap:
#if defined(NARVOLEN_BENCH_OPENCV)
      return true;
#else
      return false;
#endif
    case kFloor:
    case kFloorCopy:
    case kLoadFloor:
      return true;
    default:
      return modules[runner].loaded();
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  std::string outDirectory, baselineDirectory, baselinePath, passFile;
  std::string moduleDirectory = NARVOLEN_MODULE_DIR;
  Pass pass = Pass::kTiming;
  int rounds = 3;
  std::vector<char*> args;
  // The flags the other passes get too.
  std::vector<std::string> forwarded;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--narvolen_out=", 0) == 0) {
      outDirectory = arg.substr(15);
    } else if (arg.rfind("--narvolen_module_dir=", 0) == 0) {
      moduleDirectory = arg.substr(22);
      forwarded.push_back(arg);
    } else if (arg.rfind("--narvolen_baseline_dir=", 0) == 0) {
      baselineDirectory = arg.substr(24);
      forwarded.push_back(arg);
    } else if (arg.rfind("--narvolen_baseline_path=", 0) == 0) {
      // The path the baseline runs, by its own build's name for it (for
      // example sse4.1), to set one instruction set's before beside its after.
      baselinePath = arg.substr(25);
      forwarded.push_back(arg);
    } else if (arg.rfind("--narvolen_rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(arg.c_str() + 18));
      forwarded.push_back(arg);
    } else if (arg == "--narvolen_no_reference") {
      withReference = false;
    } else if (arg.rfind("--narvolen_pass=", 0) == 0) {
      pass = arg.substr(16) == "memory" ? Pass::kMemory : Pass::kDefaults;
    } else if (arg.rfind("--narvolen_pass_file=", 0) == 0) {
      passFile = arg.substr(21);
    } else {
      if (arg.rfind("--benchmark_filter=", 0) == 0) forwarded.push_back(arg);
      args.push_back(argv[i]);
    }
  }
  SetHeapPolicy(pass);
  if (pass != Pass::kTiming) withReference = false;
  int benchArgc = static_cast<int>(args.size());
  benchmark::Initialize(&benchArgc, args.data());

  unsetenv("NARVOLEN_FORCE_SCALAR");
  unsetenv("NARVOLEN_PATH");
  std::vector<std::string> copies;
  modules[kFast] = LoadModule(moduleDirectory, nullptr);
  // The module is this build's, so it has the same path table.
  for (int p = 0; pass == Pass::kTiming && p < narvolen::PolarPathCount() && p < kMaxPaths; ++p) {
    const auto path = static_cast<narvolen::PolarPath>(p);
    if (!narvolen::IsPolarPathAvailable(path)) continue;
    const std::string name = narvolen::PolarPathName(path);
    copies.push_back(CopyModule(moduleDirectory, name));
    modules[PathRunner(p)] = LoadModule(copies.back(), name.c_str());
    results.paths.push_back(PathRunner(p));
  }
  if (!baselineDirectory.empty()) {
    modules[kBaseline] = LoadModule(baselineDirectory, baselinePath.empty() ? nullptr : baselinePath.c_str());
  }
  results.rounds = rounds;
  results.cpus = AllowedCpuList();

  RoundReporter reporter;
  for (int round = 0; round < rounds; ++round) {
    for (int c = 0; c < kCaseCount; ++c) {
      // Each round starts a case at another runner: the first call after
      // another size can be slower (fresh huge pages to be found), so no
      // runner may always come first.
      for (int r = 0; r < kRunnerCount; ++r) {
        const Runner runner = static_cast<Runner>((r + round) % kRunnerCount);
        if (!Available(runner) || !TimedIn(pass, kCases[c], runner)) continue;
        // Slow, and not compared in turn.
        const bool slow = runner == kReference || runner == PathRunner(0);
        if (slow && round > 0) continue;
        const std::string name = CaseName(kCases[c]) + "/" + RunnerName(runner) + "/round" + std::to_string(round);
        reporter.keyOf[name] = {c, runner};
        benchmark::RegisterBenchmark(name.c_str(), RunCase, c, runner)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(slow ? 0.01 : 0.15);
      }
    }
  }
  if (pass != Pass::kMemory) benchmark::RunSpecifiedBenchmarks(&reporter);

  if (pass == Pass::kMemory) {
    for (int c = 0; c < kCaseCount; ++c) {
      if (!kCases[c].main) continue;
      for (Runner runner : {kFast, kFastInPlace, kBaseline}) {
        if (Available(runner)) RecordPeak(c, runner);
      }
    }
  }
  if (pass != Pass::kTiming) {
    std::ofstream out(passFile);
    for (const auto& [key, values] : results.milliseconds) {
      for (double value : values) out << "ms " << key.first << " " << key.second << " " << value << "\n";
    }
    for (const auto& [key, value] : results.peakMiB) {
      out << "peak " << key.first << " " << key.second << " " << value << "\n";
    }
    for (const std::string& copy : copies) std::filesystem::remove_all(copy);
    benchmark::Shutdown();
    return out ? 0 : 1;
  }

  RunPass("defaults", forwarded, results);
  RunPass("memory", forwarded, results);
  const std::string summary = Summary(results, NARVOLEN_CXX_FLAGS);
  std::printf("\n%s", summary.c_str());
  if (!outDirectory.empty()) {
    std::ofstream(outDirectory + "/perf.md") << summary;
    std::ofstream(outDirectory + "/perf.dat") << ChartData(results);
  }
  for (const std::string& copy : copies) std::filesystem::remove_all(copy);
  benchmark::Shutdown();
  return 0;
}
