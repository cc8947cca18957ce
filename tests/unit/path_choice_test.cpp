// The path a fresh process chooses on its first map call, from the
// environment ctest sets for each entry: NARVOLEN_FORCE_SCALAR (anything but
// "" or "0") wins; else NARVOLEN_PATH when it names a path this CPU runs, by
// its name or an alias; else the fastest path it runs.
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
  for (int p = PolarPathCount() - 1; p > 0; --p) {
    if (IsPolarPathAvailable(p)) return p;
  }
  return kPortablePath;
}

TEST(PathChoice, NamesAndAliases) {
  EXPECT_EQ(PolarPathNamed("scalar"), 0);
  EXPECT_EQ(PolarPathNamed("emu128"), 0);
  EXPECT_STREQ(PolarPathName(kPortablePath), "emu128");
  EXPECT_EQ(PolarPathNamed("sse4.1"), PolarPathNamed("sse4"));
  EXPECT_EQ(PolarPathNamed("avx512"), PolarPathNamed("avx3"));
  EXPECT_EQ(PolarPathNamed("AVX2"), kNoPolarPath);
  EXPECT_EQ(PolarPathNamed(""), kNoPolarPath);
  for (int p = 0; p < PolarPathCount(); ++p) {
    EXPECT_EQ(PolarPathNamed(PolarPathName(p)), p);
  }
}

TEST(PathChoice, FollowsTheEnvironment) {
  const std::string forced = Environment("NARVOLEN_FORCE_SCALAR");
  const std::string named = Environment("NARVOLEN_PATH");
  PolarPath expected = FastestAvailable();
  const int path = PolarPathNamed(named.c_str());
  if (path >= 0 && IsPolarPathAvailable(path)) expected = path;
  if (!forced.empty() && forced != "0") expected = kPortablePath;
  EXPECT_STREQ(PolarPathName(ActivePolarPath()), PolarPathName(expected))
      << "NARVOLEN_FORCE_SCALAR='" << forced << "' NARVOLEN_PATH='" << named << "'";
  // Read once: later changes to the environment change nothing.
  setenv("NARVOLEN_PATH", "scalar", 1);
  setenv("NARVOLEN_FORCE_SCALAR", "1", 1);
  EXPECT_EQ(ActivePolarPath(), expected);
}

}  // namespace
}  // namespace narvolen
