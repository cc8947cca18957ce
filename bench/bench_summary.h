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
  // Rise of peak resident memory over one call, MiB.
  std::map<std::pair<int, Runner>, double> peakMiB;
  // The path runners that ran, slowest path first.
  std::vector<Runner> paths;
  int openCvThreads = 0;
  int rounds = 0;
};

// Median of a case's rounds on a runner; negative when it did not run.
double MedianMilliseconds(const Results& results, int caseIndex, Runner runner);

std::string Summary(const Results& results, const std::string& buildFlags);

// One line per main case with frameFit 1: name, then reference, baseline,
// fast, OpenCV one thread, OpenCV default threads and floor milliseconds (0
// when missing).
std::string ChartData(const Results& results);

}  // namespace bench
