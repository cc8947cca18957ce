/*
 * Turns a finished run's Results into two texts: a markdown report for people and lines of plain
 * numbers for a chart. Both walk kCases by index, and that index with a Runner is the key of the
 * timing and memory maps, so the figures must have been recorded against the same table. A time or
 * ratio that was not measured travels as a negative number until it is printed, where the report
 * shows "-" and the chart data 0. This lets a filtered run or a build without some runners still
 * give whole tables. The results are only read, and both texts are returned as strings.
 */
#include "bench_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// The format must hold exactly one conversion for a double, and text around it is kept:
// Format(1.5, " (%.1fx)") gives " (1.5x)". Output beyond 63 characters is cut off.
std::string Format(double value, const char* format) {
  // Written as a negated test so that NaN gives "-" too, along with zero and the -1 of a runner
  // that did not run.
  if (!(value > 0)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The first value of a /proc/cpuinfo field, or "".
std::string CpuInfo(const std::string& field) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    const size_t colon = line.find(':');
    // The prefix alone is not enough, since "model" also begins the "model name" line. Only blanks
    // may stand between the field and its colon: after "model" the next non-blank of "model name"
    // is the "n", so that line is passed over.
    if (line.rfind(field, 0) == 0 && colon != std::string::npos &&
        line.find_first_not_of(" \t", field.size()) == colon)
      return line.substr(colon + 2);
  }
  return "";
}

// "AMD EPYC (family 26, model 2), AVX-512, 15 logical CPUs of a virtual
// machine": what names the machine, as far as the kernel tells.
std::string Machine() {
  // The blanks around the flags let the searches below ask for whole words, the first and last
  // flag included; without them " avx2 " would miss a flag at either end of the list.
  const std::string model = CpuInfo("model name"), flags = " " + CpuInfo("flags") + " ";
  std::string text = (model.empty() ? "unknown CPU" : model) + " (family " + CpuInfo("cpu family") + ", model " +
                     CpuInfo("model") + ")";
  // The widest set is tested first and only one is named, as a CPU with AVX-512 lists avx2 as
  // well.
  if (flags.find(" avx512f ") != std::string::npos) {
    text += ", AVX-512";
  } else if (flags.find(" avx2 ") != std::string::npos) {
    text += ", AVX2";
  }
  // Counts the CPUs online in the machine, not those this process may use; the report gives the
  // latter from r.cpus.
  text += ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " logical CPUs";
  if (flags.find(" hypervisor ") != std::string::npos) text += " of a virtual machine";
  return text;
}

// a / b with the format, or "-" when either is missing.
std::string Ratio(double a, double b, const char* format) {
  // Both operands are tested before the division because two missing values, -1 / -1, would
  // otherwise print as a perfect 1.00x.
  return a > 0 && b > 0 ? Format(a / b, format) : "-";
}

// The cast comes before the product, so the multiplication is done in double and not in int.
double PixelsOf(const Case& c) { return static_cast<double>(c.size.width) * c.size.height; }

using Cells = std::vector<std::string>;

// A markdown table: the header, its rule and the rows.
void PrintTable(std::ostream& out, const Cells& header, const std::vector<Cells>& rows) {
  // Cells go out as they are, with no escaping, so a "|" inside one would start a new column.
  // Nothing checks a row's length against the header's; the callers keep them equal.
  auto line = [&](const Cells& cells) {
    for (const std::string& cell : cells) out << "| " << cell << " ";
    out << "|\n";
  };
  line(header);
  for (size_t i = 0; i < header.size(); ++i) out << "|---";
  out << "|\n";
  for (const Cells& row : rows) line(row);
}

// Sorts a copy, so the caller's values stay in round order, which PairedRatio needs. The list must
// not be empty: both callers test for that first. An even count takes the mean of the middle two,
// so {1, 2, 4, 10} gives 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Looks up with find because the map is const and a missing key is normal; the -1 later prints as
// "-".
double MedianMilliseconds(const Timings& timings, int caseIndex, Runner runner) {
  auto it = timings.find({caseIndex, runner});
  if (it == timings.end() || it->second.empty()) return -1;
  return Median(it->second);
}

// Entry i of both lists is taken to be the same round, so noise that slowed both sides in a round
// largely cancels. With a at {2, 4} ms and b at {3, 8} ms the rounds give 1.5 and 2, so the result
// is 1.75, where the ratio of the medians would be 5.5 / 3 = 1.83.
double PairedRatio(const Timings& timings, int caseIndex, Runner a, Runner b) {
  auto ta = timings.find({caseIndex, a}), tb = timings.find({caseIndex, b});
  if (ta == timings.end() || tb == timings.end() || ta->second.empty() || tb->second.empty()) return -1;
  // Lists of different lengths cannot be matched by index. This happens with the reference and the
  // first path, which are timed in one round only.
  if (ta->second.size() != tb->second.size()) return Median(tb->second) / Median(ta->second);
  std::vector<double> ratios;
  for (size_t i = 0; i < ta->second.size(); ++i) ratios.push_back(tb->second[i] / ta->second[i]);
  return Median(ratios);
}

// Each table is built as a header and rows in separate statements, with optional columns added
// under the same condition in both. A column added, moved or made optional in one must be changed
// in the other at the same place, or the figures shift under the wrong titles.
std::string Summary(const Results& r, const std::string& buildFlags) {
  const Timings& kept = r.milliseconds;
  const Timings& defaults = r.defaultsMilliseconds;
  auto ms = [&](int c, Runner runner) { return MedianMilliseconds(kept, c, runner); };
  auto msDefaults = [&](int c, Runner runner) { return MedianMilliseconds(defaults, c, runner); };
  auto ratio = [](double value) { return Format(value, "%.2fx"); };
  auto time = [](double value) { return Format(value, "%.2f"); };
  // The count is 0 when OpenCV's default was not timed, which drops its two columns.
  const bool threads = r.openCvThreads > 1;
  // The before columns only when a baseline ran; "after" is then this build.
  bool before = false;
  // One baseline timing on any case turns the columns on for all; cases without one then show "-".
  for (const auto& entry : kept) before = before || entry.first.second == kBaseline;
  const std::string us = before ? "after" : "Narvolen";
  const int count = static_cast<int>(sizeof kCases / sizeof kCases[0]);
  // A stream prints frameFit as "1" or "0", where std::to_string would give "1.000000".
  auto lead = [&](const Case& k) {
    std::ostringstream frameFit;
    frameFit << k.frameFit;
    return Cells{FunctionName(k.function), SizeName(k.size), frameFit.str()};
  };
  std::ostringstream out;
  out << "Machine: " << Machine() << "; this run on CPU " << r.cpus << ", every call on one thread"
      << (threads ? " (OpenCV's default: " + std::to_string(r.openCvThreads) + " threads)" : std::string()) << ".\n"
      << "Method: every runner takes each case in turn, round after round, each round from another first"
      << " runner; each time is the median of " << r.rounds << " rounds (the reference and the portable path: one),"
      << " each ratio the median of the rounds' ratios. The timing pass keeps the heap (mallopt M_MMAP_MAX 0,"
      << " M_TRIM_THRESHOLD 1 GiB), so every side's per-call temporaries are memory the process has; the"
      << " \"glibc defaults\" columns come from a second process that sets no heap policy, the memory figures"
      << " from a third (M_MMAP_THRESHOLD 1 MiB).\n"
      << "Build: Release, " << buildFlags << "\n\n";

  out << "Milliseconds per call, amount 1; ratios are throughput. \"reference\" is the plain"
      << " definition (the source split into four planes, the reference map, the planes released),"
      << " each path column a copy of the module told NARVOLEN_PATH=<path>, \"" << us << "\" this build's"
      << " fastest path" << (before ? ", \"before\" the baseline build (--narvolen_baseline_dir)" : "")
      << "; \"in place\" passes the source as the destination, so the call samples a copy. OpenCV is"
      << " cv::warpPolar on one thread; \"glibc defaults\" times both sides again in the process with glibc's"
      << " own heap policy.\n\n";
  {
    Cells header = {"function", "size", "frameFit", "reference"};
    // The rows loop over the same r.paths, which keeps each path's figure under its own name.
    for (Runner path : r.paths) header.push_back(RunnerName(path));
    // With a baseline this build's time sits between the baseline's and their ratio; without one
    // it is a single column. The rows push the kFast time in both cases and only its neighbours
    // under the condition.
    if (before) header.insert(header.end(), {"before", "after", "after vs before"});
    if (!before) header.push_back(us);
    header.insert(header.end(), {us + ", in place", "OpenCV, heap kept", us + " vs OpenCV (target)", us + ", glibc defaults",
                                 us + " in place, glibc defaults", "OpenCV, glibc defaults",
                                 us + " vs OpenCV, glibc defaults"});
    if (threads) {
      const std::string n = std::to_string(r.openCvThreads);
      header.insert(header.end(), {"OpenCV " + n + " threads", us + " vs OpenCV " + n + " threads"});
    }
    std::vector<Cells> rows;
    for (int c = 0; c < count; ++c) {
      const Case& k = kCases[c];
      if (!k.main) continue;
      Cells row = lead(k);
      row.push_back(Format(ms(c, kReference), "%.1f"));
      for (Runner path : r.paths) row.push_back(time(ms(c, path)));
      if (before) row.push_back(time(ms(c, kBaseline)));
      row.push_back(time(ms(c, kFast)));
      // The runner named first is the one credited: the baseline at 3 ms against 2 ms here gives
      // 1.50x, and above 1 means this build is faster.
      if (before) row.push_back(ratio(PairedRatio(kept, c, kFast, kBaseline)));
      // The target is tested before formatting, since Format would turn a target of 0 into a stray
      // "-" after the ratio. Ratios under glibc's defaults take both sides from that pass, so no
      // ratio mixes two heap policies.
      row.insert(row.end(), {time(ms(c, kFastInPlace)), time(ms(c, kOpenCv1)),
                             ratio(PairedRatio(kept, c, kFast, kOpenCv1)) +
                                 (k.target > 0 ? Format(k.target, " (%.1fx)") : ""),
                             time(msDefaults(c, kFast)), time(msDefaults(c, kFastInPlace)), time(msDefaults(c, kOpenCv1)),
                             ratio(PairedRatio(defaults, c, kFast, kOpenCv1))});
      if (threads) row.insert(row.end(), {time(ms(c, kOpenCvDefault)), ratio(PairedRatio(kept, c, kFast, kOpenCvDefault))});
      rows.push_back(row);
    }
    PrintTable(out, header, rows);
  }

  out << "\nFloor and memory. \"floor\" reads the source and writes the destination once (a"
      << " memcpy); \"floor + copy\" also copies the source into fresh working memory first, as an"
      << " in-place call does. Memory is the rise of peak resident memory over one call, in MiB"
      << " and bytes per pixel, from the memory pass.\n\n";
  // Does not go through Format, because a rise of 0 is a real measurement and must read "0.0
  // (0.00)", not "-". A rise of 4 MiB on 1024x1024 reads "4.0 (4.00)": 4 * 1048576 bytes over
  // 1048576 pixels.
  auto memory = [&](int c, Runner runner) {
    auto it = r.peakMiB.find({c, runner});
    if (it == r.peakMiB.end()) return std::string("-");
    char text[64];
    std::snprintf(text, sizeof text, "%.1f (%.2f)", it->second,
                  it->second * 1048576.0 / PixelsOf(kCases[c]));
    return std::string(text);
  };
  {
    Cells header = {"function", "size", "frameFit", "floor", "floor + copy", us + " / floor",
                    "in place / floor + copy", "memory, " + us, "memory, " + us + " in place"};
    if (before) header.push_back("memory, before");
    std::vector<Cells> rows;
    for (int c = 0; c < count; ++c) {
      const Case& k = kCases[c];
      if (!k.main) continue;
      Cells row = lead(k);
      // Here the floor is named first, so the ratio is this build's time over the floor's: 3 ms
      // against a floor of 1 ms gives 3.0x, and lower is better, the reverse of the OpenCV
      // columns.
      row.insert(row.end(), {time(ms(c, kFloor)), time(ms(c, kFloorCopy)),
                             Format(PairedRatio(kept, c, kFloor, kFast), "%.1fx"),
                             Format(PairedRatio(kept, c, kFloorCopy, kFastInPlace), "%.1fx"), memory(c, kFast),
                             memory(c, kFastInPlace)});
      if (before) row.push_back(memory(c, kBaseline));
      rows.push_back(row);
    }
    PrintTable(out, header, rows);
  }

  out << "\nAgainst a precomputed map and the sampler's loads. \"remap\" is OpenCV's cv::remap on one"
      << " thread with the same map precomputed in CV_16SC2 (making it not timed), \"glibc defaults\" both"
      << " sides again in the process with glibc's own heap policy; \"load floor\" makes only the two 8-byte"
      << " loads of each pixel's sample, at the module's indices in its block order (with its line requests),"
      << " reading the indices from a stream. Targets: at least 1.2x remap's throughput, at most 1.6x the load"
      << " floor's time.\n\n";
  {
    const Cells header = {"function", "size", "frameFit", us + " ms", "remap ms, heap kept", us + " vs remap",
                          us + ", glibc defaults", "remap, glibc defaults", us + " vs remap, glibc defaults",
                          "load floor ms", us + " / load floor"};
    std::vector<Cells> rows;
    for (int c = 0; c < count; ++c) {
      const Case& k = kCases[c];
      if (!k.main) continue;
      Cells row = lead(k);
      // The two remap ratios are throughput, higher being better, while the last one is time over
      // the load floor, lower being better.
      row.insert(row.end(), {time(ms(c, kFast)), time(ms(c, kOpenCvRemap)), ratio(PairedRatio(kept, c, kFast, kOpenCvRemap)),
                             time(msDefaults(c, kFast)), time(msDefaults(c, kOpenCvRemap)),
                             ratio(PairedRatio(defaults, c, kFast, kOpenCvRemap)), time(ms(c, kLoadFloor)),
                             ratio(PairedRatio(kept, c, kLoadFloor, kFast))});
      rows.push_back(row);
    }
    PrintTable(out, header, rows);
  }

  // Each power-of-two size against the nearby size that is not one: cost
  // per pixel of the first over the second (target: at most 1.05x), from
  // the cases timed on the fast path alone.
  const Size pairs[3][2] = {{{1024, 1024}, {1040, 1008}}, {{2048, 2048}, {2064, 2032}},
                            {{4096, 4096}, {4112, 4080}}};
  // Skips the main cases because the table holds 1024x1024 and 4096x4096 twice with equal
  // parameters, and only the entries outside the main table were timed under the same conditions
  // as their neighbours. Comparing frameFit with == is sound, as both sides are the literals 1 and
  // 0.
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
        // find's -1 must not reach kCases as an index.
        if (a >= 0 && b >= 0) {
          // Dividing by the pixels evens out the slightly different sizes, 1048576 against
          // 1048320: 2.1 ms over 2.0 ms prints 1.05x. A case that was not timed keeps its negative
          // sign through the division, and Ratio gives "-".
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
      // The first match wins, so for amount 1 this is the main case, even when k is one of the
      // pair entries. For frameFit 0 with amount 0.5 the table has only 3840x2160, so there is no
      // base and the column shows "-".
      if (o.function == k.function && o.frameFit == k.frameFit && o.amount == k.amount &&
          o.size.width == 1024 && o.size.height == 1024) {
        return c;
      }
    }
    return -1;
  };
  // Milliseconds to nanoseconds is the 1e6: 2 ms on 1024x1024 is 2000000 / 1048576, or 1.91 ns per
  // pixel.
  auto nsPerPixel = [&](int c) { return ms(c, kFast) * 1e6 / PixelsOf(kCases[c]); };
  out << "\nEvery case on the fastest path (median); \"vs 1024x1024\" is the cost per pixel over that of the "
         "same call at 1024 x 1024:\n\n";
  {
    Cells header = {"function", "size", "frameFit", "amount"};
    if (before) header.push_back("before ms");
    header.insert(header.end(), {us + " ms", us + " ns/px", "vs 1024x1024", us + " Mpixel/s"});
    std::vector<Cells> rows;
    // No case is skipped here, so the pair and amount 0.5 entries show too.
    for (int c = 0; c < count; ++c) {
      const Case& k = kCases[c];
      const double fast = ms(c, kFast);
      const int base = at1024(k);
      std::ostringstream amount;
      amount << k.amount;
      Cells row = lead(k);
      row.push_back(amount.str());
      if (before) row.push_back(time(ms(c, kBaseline)));
      // The base index is tested before nsPerPixel(base) reads the table with it. Pixels over
      // microseconds are megapixels per second, so 1048576 pixels in 2 ms give 524; the test on
      // fast keeps a zero out of that division.
      row.insert(row.end(), {time(fast), time(fast > 0 ? nsPerPixel(c) : -1),
                             base < 0 || !(fast > 0) ? std::string("-") : Ratio(nsPerPixel(c), nsPerPixel(base), "%.2fx"),
                             Format(fast > 0 ? PixelsOf(k) / (fast * 1e3) : -1, "%.0f")});
      rows.push_back(row);
    }
    PrintTable(out, header, rows);
  }
  return out.str();
}

// Missing figures become 0 through std::max, since a "-" would not read as a number. The order of
// the pushes below is the column order named in the "# case" line, so the two must change
// together.
std::string ChartData(const Results& r) {
  std::ostringstream out;
  out << "# Machine: " << Machine() << "; this run on CPU " << r.cpus << ", every call on one thread.\n";
  out << "# case reference_ms before_ms after_ms opencv1_ms opencv1_glibc_defaults_ms floor_ms\n";
  const int count = static_cast<int>(sizeof kCases / sizeof kCases[0]);
  for (int c = 0; c < count; ++c) {
    const Case& k = kCases[c];
    if (!k.main || k.frameFit != 1) continue;
    // The name holds a blank, as in "Conv 512x512", and the quotes keep it one field among
    // blank-separated columns.
    out << "\"" << (k.function == kConversion ? "Conv " : "Inv ") << SizeName(k.size) << "\"";
    for (Runner runner : {kReference, kBaseline, kFast, kOpenCv1}) {
      out << " " << std::max(0.0, MedianMilliseconds(r.milliseconds, c, runner));
    }
    // The one column taken from the pass with glibc's own heap policy; the floor after it comes
    // from the timing pass again.
    out << " " << std::max(0.0, MedianMilliseconds(r.defaultsMilliseconds, c, kOpenCv1));
    out << " " << std::max(0.0, MedianMilliseconds(r.milliseconds, c, kFloor));
    out << "\n";
  }
  return out.str();
}

}  // namespace bench
