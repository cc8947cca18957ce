// Prints the path a fresh process chooses from its environment, then the
// paths this CPU runs, all by name on one line: "avx2 emu128 sse4 avx2".
// tests/windows/on_path.cmake reads it to run a test on the path it asks for.
#include <cstdio>

#include "polar/polar_maps.h"

int main() {
  std::printf("%s", narvolen::PolarPathName(narvolen::ActivePolarPath()));
  for (int p = 0; p < narvolen::PolarPathCount(); ++p) {
    if (narvolen::IsPolarPathAvailable(p)) {
      std::printf(" %s", narvolen::PolarPathName(p));
    }
  }
  std::printf("\n");
  return 0;
}
