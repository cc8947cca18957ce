// Benchmark of PolarConversion and PolarInversion through the Lua call of the
// real Narvolen.so, loaded with require into a lua_State of our own:
//   - the fast path (whatever the dispatcher picks on this CPU) and the scalar
//     reference path side by side. The scalar rows come from a second copy of
//     the library, loaded from another file so that it has its own state, with
//     NARVOLEN_FORCE_SCALAR=1 set while it makes its choice;
//   - OpenCV's cv::warpPolar on the same 4-channel image (INTER_LINEAR, centre
//     (w/2, h/2), maxRadius half the diagonal), on one thread and on OpenCV's
//     default thread count, when built with OpenCV;
//   - a streaming floor: read 4 bytes per pixel, write 16 bytes of planes, read
//     them back and write 4 bytes, with warm planes and with four fresh ones.
// After the Google Benchmark output it prints a markdown summary, and with
// --narvolen_out=DIR writes it to DIR/perf.md and the chart data to DIR/perf.dat.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <sys/mman.h>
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
#include <sstream>
#include <string>
#include <vector>

#if defined(NARVOLEN_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Size {
  int width;
  int height;
};
const Size kSizes[] = {{512, 512}, {1024, 1024}, {4096, 4096}, {3840, 2160}};
const char* const kFunctions[] = {"PolarConversion", "PolarInversion"};

std::string SizeName(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// One loaded copy of the module.
struct LuaModule {
  lua_State* L = nullptr;
  int functionRef[2] = {LUA_NOREF, LUA_NOREF};
};

LuaModule LoadModule(const std::string& directory) {
  LuaModule m;
  m.L = luaL_newstate();
  luaL_openlibs(m.L);
  const std::string script = "package.cpath = '" + directory + "/?.so'\nreturn require 'Narvolen'";
  if (luaL_dostring(m.L, script.c_str()) != 0) {
    std::fprintf(stderr, "cannot load Narvolen from %s: %s\n", directory.c_str(), lua_tostring(m.L, -1));
    std::exit(1);
  }
  for (int f = 0; f < 2; ++f) {
    lua_getfield(m.L, -1, kFunctions[f]);
    m.functionRef[f] = luaL_ref(m.L, LUA_REGISTRYINDEX);
  }
  lua_pop(m.L, 1);
  return m;
}

void CallModule(const LuaModule& m, int function, const void* source, void* destination, int width,
                int height, double frameFit, double amount) {
  lua_rawgeti(m.L, LUA_REGISTRYINDEX, m.functionRef[function]);
  lua_pushlightuserdata(m.L, const_cast<void*>(source));
  lua_pushlightuserdata(m.L, destination);
  lua_pushnumber(m.L, width);
  lua_pushnumber(m.L, height);
  lua_pushnumber(m.L, frameFit);
  lua_pushnumber(m.L, amount);
  if (lua_pcall(m.L, 6, 1, 0) != 0) {
    std::fprintf(stderr, "call failed: %s\n", lua_tostring(m.L, -1));
    std::exit(1);
  }
  lua_pop(m.L, 1);
}

LuaModule fastModule, scalarModule;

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

// Resident-set high-water mark of this process, in KiB; writing 5 to
// clear_refs resets it to the current resident size.
long ReadStatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

double PeakMiBOfOneCall(const LuaModule& m, int function, const Size& s, Images& im) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = ReadStatusKiB("VmRSS");
  CallModule(m, function, im.source.data(), im.destination.data(), s.width, s.height, 1, 1);
  const long peak = ReadStatusKiB("VmHWM");
  return before < 0 || peak < 0 ? -1 : (peak - before) / 1024.0;
}

void SetPixelCounters(benchmark::State& state, const Size& s) {
  const double pixels = static_cast<double>(s.width) * s.height;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
  state.counters["ns/px"] = benchmark::Counter(pixels * state.iterations() * 1e-9,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BenchNarvolen(benchmark::State& state, const LuaModule* m, int function, Size s, double frameFit,
                   double amount) {
  Images& im = ImagesFor(s);
  for (auto _ : state) {
    CallModule(*m, function, im.source.data(), im.destination.data(), s.width, s.height, frameFit, amount);
    benchmark::ClobberMemory();
  }
  SetPixelCounters(state, s);
  if (frameFit == 1 && amount == 1) state.counters["peakMiB"] = PeakMiBOfOneCall(*m, function, s, im);
}

#if defined(NARVOLEN_BENCH_OPENCV)
// inverse: rectangle -> disc (WARP_INVERSE_MAP), the work of PolarConversion;
// otherwise disc -> rectangle, the work of PolarInversion.
void BenchOpenCv(benchmark::State& state, Size s, bool inverse, int threads) {
  Images& im = ImagesFor(s);
  cv::setNumThreads(threads);
  const cv::Mat source(s.height, s.width, CV_8UC4, im.source.data());
  cv::Mat destination(s.height, s.width, CV_8UC4, im.destination.data());
  const cv::Point2f center(s.width * 0.5f, s.height * 0.5f);
  const double maxRadius = std::sqrt(double(s.width) * s.width + double(s.height) * s.height) * 0.5;
  const int flags = cv::INTER_LINEAR | cv::WARP_POLAR_LINEAR | (inverse ? cv::WARP_INVERSE_MAP : 0);
  for (auto _ : state) {
    cv::warpPolar(source, destination, destination.size(), center, maxRadius, flags);
    benchmark::ClobberMemory();
  }
  SetPixelCounters(state, s);
  state.counters["threads"] = cv::getNumThreads();
  cv::setNumThreads(-1);
}
#endif

// Split into four int32 planes and pack back, as a call must at least do.
void StreamPlanes(const uint32_t* source, uint32_t* destination, int32_t* const plane[4], size_t count) {
  const __m128i low = _mm_set1_epi32(0xFF);
  for (size_t n = 0; n + 4 <= count; n += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + n));
    _mm_store_si128(reinterpret_cast<__m128i*>(plane[0] + n), _mm_and_si128(p, low));
    _mm_store_si128(reinterpret_cast<__m128i*>(plane[1] + n), _mm_and_si128(_mm_srli_epi32(p, 8), low));
    _mm_store_si128(reinterpret_cast<__m128i*>(plane[2] + n), _mm_and_si128(_mm_srli_epi32(p, 16), low));
    _mm_store_si128(reinterpret_cast<__m128i*>(plane[3] + n), _mm_srli_epi32(p, 24));
  }
  for (size_t n = 0; n + 4 <= count; n += 4) {
    __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(plane[0] + n));
    w = _mm_or_si128(w, _mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(plane[1] + n)), 8));
    w = _mm_or_si128(w, _mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(plane[2] + n)), 16));
    w = _mm_or_si128(w, _mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(plane[3] + n)), 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + n), w);
  }
}

enum class FloorPlanes { kWarm, kFreshMalloc, kFreshHugePages };

int32_t* AllocateFloorPlane(size_t count, FloorPlanes kind) {
  const size_t bytes = count * 4 + 64;
  if (kind == FloorPlanes::kFreshMalloc) return static_cast<int32_t*>(std::malloc(bytes));
  void* block = nullptr;
  if (posix_memalign(&block, size_t{2} << 20, bytes) != 0) std::abort();
  madvise(block, bytes & ~((size_t{2} << 20) - 1), MADV_HUGEPAGE);
  return static_cast<int32_t*>(block);
}

void BenchFloor(benchmark::State& state, Size s, FloorPlanes kind) {
  Images& im = ImagesFor(s);
  const size_t count = static_cast<size_t>(s.width) * s.height;
  int32_t* plane[4];
  if (kind == FloorPlanes::kWarm) {
    for (auto& p : plane) p = AllocateFloorPlane(count, FloorPlanes::kFreshHugePages);
    StreamPlanes(im.source.data(), im.destination.data(), plane, count);
  }
  for (auto _ : state) {
    if (kind != FloorPlanes::kWarm) {
      for (auto& p : plane) p = AllocateFloorPlane(count, kind);
    }
    StreamPlanes(im.source.data(), im.destination.data(), plane, count);
    benchmark::ClobberMemory();
    if (kind != FloorPlanes::kWarm) {
      for (auto& p : plane) std::free(p);
    }
  }
  if (kind == FloorPlanes::kWarm) {
    for (auto& p : plane) std::free(p);
  }
  SetPixelCounters(state, s);
}

// Keeps the median of every benchmark (or its single run) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  std::map<std::string, double> milliseconds;
  std::map<std::string, double> peakMiB;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const std::string name = run.run_name.function_name;
      milliseconds[name] = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
      auto peak = run.counters.find("peakMiB");
      if (peak != run.counters.end()) peakMiB[name] = peak->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Format(double value, const char* format) {
  if (!(value > 0)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

std::string NarvolenName(const char* function, const char* path, const Size& s, double fit, double amount) {
  std::ostringstream name;
  name << function << "/" << path << "/" << SizeName(s) << "/fit" << fit << "/amount" << amount;
  return name.str();
}

std::string Summary(const SummaryReporter& r, std::string* chartData) {
  auto ms = [&](const std::string& name) {
    auto it = r.milliseconds.find(name);
    return it == r.milliseconds.end() ? -1.0 : it->second;
  };
  std::ostringstream out;
  out << "Machine: " << CpuModel() << ", " << sysconf(_SC_NPROCESSORS_ONLN)
      << " logical CPUs; our calls run on one thread.\n"
      << "Build: Release, " << NARVOLEN_CXX_FLAGS << "\n\n";
  out << "Milliseconds per call (median), frameFit 1, amount 1; ratios are throughput, ours over theirs.\n\n"
      << "| function | size | scalar | fast | fast vs scalar | OpenCV 1 thread | OpenCV default threads"
      << " | vs OpenCV 1 thread | vs OpenCV default | floor warm | floor fresh planes | floor fresh, huge pages"
      << " | fast / floor (huge pages) | peak MiB of a call |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (int f = 0; f < 2; ++f) {
    // PolarConversion is rectangle -> disc, OpenCV's WARP_INVERSE_MAP.
    const std::string cv = f == 0 ? "OpenCV/rect-to-disc/" : "OpenCV/disc-to-rect/";
    for (const Size& s : kSizes) {
      const std::string size = SizeName(s);
      const double scalar = ms(NarvolenName(kFunctions[f], "scalar", s, 1, 1));
      const double fast = ms(NarvolenName(kFunctions[f], "fast", s, 1, 1));
      const double cv1 = ms(cv + size + "/threads1"), cvN = ms(cv + size + "/threadsDefault");
      const double warm = ms("Floor/" + size + "/warm"), fresh = ms("Floor/" + size + "/fresh");
      const double freshHuge = ms("Floor/" + size + "/freshHugePages");
      auto peak = r.peakMiB.find(NarvolenName(kFunctions[f], "fast", s, 1, 1));
      out << "| " << kFunctions[f] << " | " << size << " | " << Format(scalar, "%.2f") << " | "
          << Format(fast, "%.2f") << " | " << Format(scalar / fast, "%.1fx") << " | " << Format(cv1, "%.2f")
          << " | " << Format(cvN, "%.2f") << " | " << Format(cv1 / fast, "%.2fx") << " | "
          << Format(cvN / fast, "%.2fx") << " | " << Format(warm, "%.2f") << " | " << Format(fresh, "%.2f")
          << " | " << Format(freshHuge, "%.2f") << " | " << Format(fast / freshHuge, "%.2fx") << " | "
          << (peak == r.peakMiB.end() ? std::string("-") : Format(peak->second, "%.0f")) << " |\n";
      if (chartData != nullptr) {
        std::ostringstream row;
        row << "\"" << (f == 0 ? "Conv " : "Inv ") << size << "\" " << (scalar > 0 ? scalar : 0) << " "
            << (fast > 0 ? fast : 0) << " " << (cv1 > 0 ? cv1 : 0) << " " << (cvN > 0 ? cvN : 0) << " "
            << (freshHuge > 0 ? freshHuge : 0) << "\n";
        *chartData += row.str();
      }
    }
  }
  out << "\nEvery case, milliseconds per call and ns per pixel (median):\n\n"
      << "| function | size | frameFit | amount | scalar ms | fast ms | scalar ns/px | fast ns/px | fast Mpixel/s |\n"
      << "|---|---|---|---|---|---|---|---|---|\n";
  for (int f = 0; f < 2; ++f) {
    for (const Size& s : kSizes) {
      for (double fit : {0.0, 1.0}) {
        for (double amount : {1.0, 0.5}) {
          const double pixels = double(s.width) * s.height;
          const double scalar = ms(NarvolenName(kFunctions[f], "scalar", s, fit, amount));
          const double fast = ms(NarvolenName(kFunctions[f], "fast", s, fit, amount));
          out << "| " << kFunctions[f] << " | " << SizeName(s) << " | " << fit << " | " << amount << " | "
              << Format(scalar, "%.2f") << " | " << Format(fast, "%.2f") << " | "
              << Format(scalar * 1e6 / pixels, "%.2f") << " | " << Format(fast * 1e6 / pixels, "%.2f")
              << " | " << Format(pixels / (fast * 1e3), "%.0f") << " |\n";
        }
      }
    }
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDirectory;
  std::string moduleDirectory = NARVOLEN_MODULE_DIR;
  bool withScalar = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--narvolen_out=", 0) == 0) {
      outDirectory = arg.substr(15);
    } else if (arg.rfind("--narvolen_module_dir=", 0) == 0) {
      moduleDirectory = arg.substr(22);
    } else if (arg == "--narvolen_no_scalar") {
      withScalar = false;
    } else {
      args.push_back(argv[i]);
    }
  }
  int benchArgc = static_cast<int>(args.size());
  benchmark::Initialize(&benchArgc, args.data());

  // Both copies choose their path on their first call.
  static uint32_t tiny[4] = {1, 2, 3, 4};
  uint32_t tinyOut[4];
  unsetenv("NARVOLEN_FORCE_SCALAR");
  fastModule = LoadModule(moduleDirectory);
  CallModule(fastModule, 0, tiny, tinyOut, 2, 2, 1, 1);
  const std::string copyDirectory =
      (std::filesystem::temp_directory_path() / ("narvolen-bench-scalar-" + std::to_string(getpid()))).string();
  if (withScalar) {
    std::filesystem::create_directories(copyDirectory);
    std::filesystem::copy_file(moduleDirectory + "/Narvolen.so", copyDirectory + "/Narvolen.so",
                               std::filesystem::copy_options::overwrite_existing);
    setenv("NARVOLEN_FORCE_SCALAR", "1", 1);
    scalarModule = LoadModule(copyDirectory);
    CallModule(scalarModule, 0, tiny, tinyOut, 2, 2, 1, 1);
    unsetenv("NARVOLEN_FORCE_SCALAR");
  }

  for (int f = 0; f < 2; ++f) {
    for (const Size& s : kSizes) {
      for (double fit : {0.0, 1.0}) {
        for (double amount : {1.0, 0.5}) {
          benchmark::RegisterBenchmark(NarvolenName(kFunctions[f], "fast", s, fit, amount).c_str(), BenchNarvolen,
                                       &fastModule, f, s, fit, amount)
              ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(5)
              ->ReportAggregatesOnly(true);
          if (withScalar) {
            benchmark::RegisterBenchmark(NarvolenName(kFunctions[f], "scalar", s, fit, amount).c_str(),
                                         BenchNarvolen, &scalarModule, f, s, fit, amount)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1)->Repetitions(1);
          }
        }
      }
    }
  }
#if defined(NARVOLEN_BENCH_OPENCV)
  for (bool inverse : {true, false}) {
    for (const Size& s : kSizes) {
      for (int threads : {1, -1}) {
        const std::string name = std::string("OpenCV/") + (inverse ? "rect-to-disc/" : "disc-to-rect/") +
                                 SizeName(s) + (threads == 1 ? "/threads1" : "/threadsDefault");
        benchmark::RegisterBenchmark(name.c_str(), BenchOpenCv, s, inverse, threads)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(5)
            ->ReportAggregatesOnly(true);
      }
    }
  }
#endif
  for (const Size& s : kSizes) {
    const std::pair<FloorPlanes, const char*> kinds[] = {
        {FloorPlanes::kWarm, "warm"}, {FloorPlanes::kFreshMalloc, "fresh"}, {FloorPlanes::kFreshHugePages, "freshHugePages"}};
    for (const auto& kind : kinds) {
      benchmark::RegisterBenchmark(("Floor/" + SizeName(s) + "/" + kind.second).c_str(), BenchFloor, s, kind.first)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);
    }
  }

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string chartData;
  const std::string summary = Summary(reporter, &chartData);
  std::printf("\n%s", summary.c_str());
  if (!outDirectory.empty()) {
    std::ofstream(outDirectory + "/perf.md") << summary;
    std::ofstream(outDirectory + "/perf.dat")
        << "# case scalar_ms fast_ms opencv1_ms opencvN_ms floor_ms\n" << chartData;
  }
  if (withScalar) std::filesystem::remove_all(copyDirectory);
  benchmark::Shutdown();
  return 0;
}
