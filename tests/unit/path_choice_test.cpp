// The path a fresh process chooses on its first map call, from the
// environment ctest sets for each entry: NARVOLEN_FORCE_SCALAR (anything but
// "" or "0") wins; else NARVOLEN_PATH when it names a path this CPU runs;
// else the fastest path it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "polar/polar_maps.h"

#if defined(_WIN32)
// The C run-time's name for it.
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
#endif

namespace narvolen {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

PolarPath FastestAvailable() {
  for (int p = kPolarPathCount - 1; p > 0; --p) {
    if (IsPolarPathAvailable(static_cast<PolarPath>(p))) return static_cast<PolarPath>(p);
  }
  return PolarPath::kScalar;
}

TEST(PathChoice, FollowsTheEnvironment) {
  const std::string forced = Environment("NARVOLEN_FORCE_SCALAR");
  const std::string named = Environment("NARVOLEN_PATH");
  PolarPath expected = FastestAvailable();
  for (int p = 0; p < kPolarPathCount; ++p) {
    const PolarPath path = static_cast<PolarPath>(p);
    if (named == PolarPathName(path) && IsPolarPathAvailable(path)) expected = path;
  }
  if (!forced.empty() && forced != "0") expected = PolarPath::kScalar;
  EXPECT_STREQ(PolarPathName(ActivePolarPath()), PolarPathName(expected))
      << "NARVOLEN_FORCE_SCALAR='" << forced << "' NARVOLEN_PATH='" << named << "'";
  // Read once: later changes to the environment change nothing.
  setenv("NARVOLEN_PATH", "scalar", 1);
  setenv("NARVOLEN_FORCE_SCALAR", "1", 1);
  EXPECT_EQ(ActivePolarPath(), expected);
}

}  // namespace
}  // namespace narvolen
