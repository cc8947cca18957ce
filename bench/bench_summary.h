// The benchmark's markdown summary and chart data, from the medians of its
// alternating rounds.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_cases.h"

namespace bench {

struct Results {
  // Milliseconds per call of each (case, runner), one entry per round.
  std::map<std::pair<int, Runner>, std::vector<double>> milliseconds;
  // The same from the pass with glibc's own heap policy.
  std::map<std::pair<int, Runner>, std::vector<double>> defaultsMilliseconds;
  // Rise of peak resident memory over one call, MiB, from the memory pass.
  std::map<std::pair<int, Runner>, double> peakMiB;
  // The path runners that ran, slowest path first.
  std::vector<Runner> paths;
  int openCvThreads = 0;  // 0 when OpenCV's default count was not timed
  int rounds = 0;
  std::string cpus;  // the CPUs the timing pass could run on, as taskset names them
};

using Timings = std::map<std::pair<int, Runner>, std::vector<double>>;

// Median of a case's rounds on a runner; negative when it did not run.
double MedianMilliseconds(const Timings& timings, int caseIndex, Runner runner);

// Throughput of runner a over runner b on a case: the median of the rounds'
// ratios (b's time over a's), as both took the case side by side in every
// round; the ratio of the medians when they ran in different rounds.
// Negative when either did not run.
double PairedRatio(const Timings& timings, int caseIndex, Runner a, Runner b);

std::string Summary(const Results& results, const std::string& buildFlags);

// One line per main case with frameFit 1: name, then reference, baseline,
// fast, OpenCV one thread, OpenCV one thread with glibc's heap defaults and
// floor milliseconds (0 when missing).
std::string ChartData(const Results& results);

}  // namespace bench
