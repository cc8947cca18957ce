#include "bench_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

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

// a / b with the format, or "-" when either is missing.
std::string Ratio(double a, double b, const char* format) {
  return a > 0 && b > 0 ? Format(a / b, format) : "-";
}

double PixelsOf(const Case& c) { return static_cast<double>(c.size.width) * c.size.height; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

double MedianMilliseconds(const Timings& timings, int caseIndex, Runner runner) {
  auto it = timings.find({caseIndex, runner});
  if (it == timings.end() || it->second.empty()) return -1;
  return Median(it->second);
}

double PairedRatio(const Timings& timings, int caseIndex, Runner a, Runner b) {
  auto ta = timings.find({caseIndex, a}), tb = timings.find({caseIndex, b});
  if (ta == timings.end() || tb == timings.end() || ta->second.empty() || tb->second.empty()) return -1;
  if (ta->second.size() != tb->second.size()) return Median(tb->second) / Median(ta->second);
  std::vector<double> ratios;
  for (size_t i = 0; i < ta->second.size(); ++i) ratios.push_back(tb->second[i] / ta->second[i]);
  return Median(ratios);
}

std::string Summary(const Results& r, const std::string& buildFlags) {
  const Timings& kept = r.milliseconds;
  const Timings& defaults = r.defaultsMilliseconds;
  auto ms = [&](int c, Runner runner) { return MedianMilliseconds(kept, c, runner); };
  auto msDefaults = [&](int c, Runner runner) { return MedianMilliseconds(defaults, c, runner); };
  auto ratio = [](double value) { return Format(value, "%.2fx"); };
  const bool threads = r.openCvThreads > 1;
  std::ostringstream out;
  out << "Machine: " << CpuModel() << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " logical CPUs; this run on CPU "
      << r.cpus << ", every call on one thread"
      << (threads ? ", OpenCV's default thread count " + std::to_string(r.openCvThreads) : std::string()) << ".\n"
      << "Build: Release, " << buildFlags << "\n"
      << "Heap: the timing pass keeps it (mallopt M_MMAP_MAX 0 and M_TRIM_THRESHOLD 1 GiB), so every side's"
      << " per-call temporaries are memory the process already has; the \"glibc defaults\" columns come from"
      << " a second process that sets no policy, the memory figures from a third (M_MMAP_THRESHOLD 1 MiB).\n"
      << "Each time is the median of " << r.rounds
      << " rounds that take every case on every runner in turn (the reference and the portable"
      << " path once), each ratio the median of the rounds' ratios.\n\n";

  out << "Milliseconds per call, amount 1; ratios are throughput. \"reference\" is the plain"
      << " definition (the source split into four planes, the reference map, the planes released),"
      << " each path column a copy of the module told NARVOLEN_PATH=<path>, \"before\" the"
      << " baseline build (--narvolen_baseline_dir), \"after\" this build's fastest path; \"in place\""
      << " passes the source as the destination, so the call samples a copy. OpenCV is cv::warpPolar on"
      << " one thread; \"glibc defaults\" times both sides again in the process with glibc's own heap"
      << " policy.\n\n"
      << "| function | size | frameFit | reference";
  for (Runner path : r.paths) out << " | " << RunnerName(path);
  out << " | before | after | after vs before | after, in place"
      << " | OpenCV | after vs OpenCV (target) | after, glibc defaults | OpenCV, glibc defaults"
      << " | after vs OpenCV, glibc defaults";
  if (threads) out << " | OpenCV " << r.openCvThreads << " threads | after vs OpenCV " << r.openCvThreads << " threads";
  out << " |\n|---|---|---|---|";
  for (size_t p = 0; p < r.paths.size(); ++p) out << "---|";
  out << "---|---|---|---|---|---|---|---|---|" << (threads ? "---|---|" : "") << "\n";
  const int count = static_cast<int>(sizeof kCases / sizeof kCases[0]);
  for (int c = 0; c < count; ++c) {
    const Case& k = kCases[c];
    if (!k.main) continue;
    const std::string vsCv1 =
        ratio(PairedRatio(kept, c, kFast, kOpenCv1)) + (k.target > 0 ? Format(k.target, " (%.1fx)") : "");
    out << "| " << FunctionName(k.function) << " | " << SizeName(k.size) << " | " << k.frameFit << " | "
        << Format(ms(c, kReference), "%.1f");
    for (Runner path : r.paths) out << " | " << Format(ms(c, path), "%.2f");
    out << " | " << Format(ms(c, kBaseline), "%.2f") << " | " << Format(ms(c, kFast), "%.2f") << " | "
        << ratio(PairedRatio(kept, c, kFast, kBaseline)) << " | " << Format(ms(c, kFastInPlace), "%.2f") << " | "
        << Format(ms(c, kOpenCv1), "%.2f") << " | " << vsCv1 << " | " << Format(msDefaults(c, kFast), "%.2f")
        << " | " << Format(msDefaults(c, kOpenCv1), "%.2f") << " | "
        << ratio(PairedRatio(defaults, c, kFast, kOpenCv1));
    if (threads) {
      out << " | " << Format(ms(c, kOpenCvDefault), "%.2f") << " | "
          << ratio(PairedRatio(kept, c, kFast, kOpenCvDefault));
    }
    out << " |\n";
  }

  out << "\nFloor and memory. \"floor\" reads the source and writes the destination once (a"
      << " memcpy); \"floor + copy\" also copies the source into fresh working memory first, as an"
      << " in-place call does. Memory is the rise of peak resident memory over one call, in MiB"
      << " and bytes per pixel, from the memory pass.\n\n"
      << "| function | size | frameFit | floor | floor + copy | after / floor | in place / floor + copy"
      << " | memory, after | memory, after in place | memory, before |\n"
      << "|---|---|---|---|---|---|---|---|---|---|\n";
  auto memory = [&](int c, Runner runner) {
    auto it = r.peakMiB.find({c, runner});
    if (it == r.peakMiB.end()) return std::string("-");
    char text[64];
    std::snprintf(text, sizeof text, "%.1f (%.2f)", it->second,
                  it->second * 1048576.0 / PixelsOf(kCases[c]));
    return std::string(text);
  };
  for (int c = 0; c < count; ++c) {
    const Case& k = kCases[c];
    if (!k.main) continue;
    const double floor = ms(c, kFloor), floorCopy = ms(c, kFloorCopy);
    out << "| " << FunctionName(k.function) << " | " << SizeName(k.size) << " | " << k.frameFit << " | "
        << Format(floor, "%.2f") << " | " << Format(floorCopy, "%.2f") << " | "
        << Format(PairedRatio(kept, c, kFloor, kFast), "%.1fx") << " | "
        << Format(PairedRatio(kept, c, kFloorCopy, kFastInPlace), "%.1fx") << " | " << memory(c, kFast) << " | "
        << memory(c, kFastInPlace) << " | " << memory(c, kBaseline) << " |\n";
  }

  out << "\nAgainst a precomputed map and the sampler's loads. \"remap\" is OpenCV's cv::remap on one"
      << " thread with the same map precomputed in CV_16SC2 (making it not timed), \"glibc defaults\" both"
      << " sides again in the process with glibc's own heap policy; \"load floor\" makes only the two 8-byte"
      << " loads of each pixel's sample, at the module's indices in its block order (with its line requests),"
      << " reading the indices from a stream. Targets: at least 1.2x remap's throughput, at most 1.6x the load"
      << " floor's time.\n\n"
      << "| function | size | frameFit | after ms | remap ms | after vs remap | after, glibc defaults"
      << " | remap, glibc defaults | after vs remap, glibc defaults | load floor ms | after / load floor |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (int c = 0; c < count; ++c) {
    const Case& k = kCases[c];
    if (!k.main) continue;
    out << "| " << FunctionName(k.function) << " | " << SizeName(k.size) << " | " << k.frameFit << " | "
        << Format(ms(c, kFast), "%.2f") << " | " << Format(ms(c, kOpenCvRemap), "%.2f") << " | "
        << ratio(PairedRatio(kept, c, kFast, kOpenCvRemap)) << " | " << Format(msDefaults(c, kFast), "%.2f")
        << " | " << Format(msDefaults(c, kOpenCvRemap), "%.2f") << " | "
        << ratio(PairedRatio(defaults, c, kFast, kOpenCvRemap)) << " | " << Format(ms(c, kLoadFloor), "%.2f")
        << " | " << ratio(PairedRatio(kept, c, kLoadFloor, kFast)) << " |\n";
  }

  // Each power-of-two size against the nearby size that is not one: cost
  // per pixel of the first over the second (target: at most 1.05x), from
  // the cases timed on the fast path alone.
  const Size pairs[3][2] = {{{1024, 1024}, {1040, 1008}}, {{2048, 2048}, {2064, 2032}},
                            {{4096, 4096}, {4112, 4080}}};
  auto find = [&](Function f, Size size, double fit) {
    for (int c = 0; c < count; ++c) {
      const Case& o = kCases[c];
      if (!o.main && o.function == f && o.frameFit == fit && o.amount == 1 && o.size.width == size.width &&
          o.size.height == size.height) {
        return c;
      }
    }
    return -1;
  };
  out << "\nPower-of-two widths: cost per pixel on the fastest path over that of the nearby size"
      << " (target: at most 1.05x).\n\n| function | frameFit | 1024x1024 / 1040x1008 | 2048x2048 / 2064x2032"
      << " | 4096x4096 / 4112x4080 |\n|---|---|---|---|---|\n";
  for (Function f : {kConversion, kInversion}) {
    for (double fit : {1.0, 0.0}) {
      out << "| " << FunctionName(f) << " | " << fit;
      for (const auto& pair : pairs) {
        const int a = find(f, pair[0], fit), b = find(f, pair[1], fit);
        std::string cell = "-";
        if (a >= 0 && b >= 0) {
          cell = Ratio(ms(a, kFast) / PixelsOf(kCases[a]), ms(b, kFast) / PixelsOf(kCases[b]), "%.2fx");
        }
        out << " | " << cell;
      }
      out << " |\n";
    }
  }

  // The same function and parameters at 1024 x 1024, whose cost per pixel
  // the larger sizes are compared with; -1 when there is none.
  auto at1024 = [&](const Case& k) {
    for (int c = 0; c < count; ++c) {
      const Case& o = kCases[c];
      if (o.function == k.function && o.frameFit == k.frameFit && o.amount == k.amount &&
          o.size.width == 1024 && o.size.height == 1024) {
        return c;
      }
    }
    return -1;
  };
  auto nsPerPixel = [&](int c) { return ms(c, kFast) * 1e6 / PixelsOf(kCases[c]); };
  out << "\nEvery case on the fastest path (median); \"vs 1024x1024\" is the cost per pixel over that of the "
         "same call at 1024 x 1024:\n\n"
      << "| function | size | frameFit | amount | before ms | after ms | after ns/px | vs 1024x1024 | after Mpixel/s |\n"
      << "|---|---|---|---|---|---|---|---|---|\n";
  for (int c = 0; c < count; ++c) {
    const Case& k = kCases[c];
    const double fast = ms(c, kFast);
    const int base = at1024(k);
    out << "| " << FunctionName(k.function) << " | " << SizeName(k.size) << " | " << k.frameFit << " | "
        << k.amount << " | " << Format(ms(c, kBaseline), "%.2f") << " | " << Format(fast, "%.2f") << " | "
        << Format(nsPerPixel(c), "%.2f") << " | "
        << (base < 0 || !(fast > 0) ? std::string("-") : Ratio(nsPerPixel(c), nsPerPixel(base), "%.2fx")) << " | "
        << Format(PixelsOf(k) / (fast * 1e3), "%.0f") << " |\n";
  }
  return out.str();
}

std::string ChartData(const Results& r) {
  std::ostringstream out;
  out << "# case reference_ms before_ms after_ms opencv1_ms opencv1_glibc_defaults_ms floor_ms\n";
  const int count = static_cast<int>(sizeof kCases / sizeof kCases[0]);
  for (int c = 0; c < count; ++c) {
    const Case& k = kCases[c];
    if (!k.main || k.frameFit != 1) continue;
    out << "\"" << (k.function == kConversion ? "Conv " : "Inv ") << SizeName(k.size) << "\"";
    for (Runner runner : {kReference, kBaseline, kFast, kOpenCv1}) {
      out << " " << std::max(0.0, MedianMilliseconds(r.milliseconds, c, runner));
    }
    out << " " << std::max(0.0, MedianMilliseconds(r.defaultsMilliseconds, c, kOpenCv1));
    out << " " << std::max(0.0, MedianMilliseconds(r.milliseconds, c, kFloor));
    out << "\n";
  }
  return out.str();
}

}  // namespace bench
