// Drives the module through a real lua_State, for what only a host can see:
// a call whose working memory cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "lua_test_host.h"

namespace narvolen::testing {
namespace {

size_t CurrentAddressSpace() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
  std::fclose(statm);
  return pages * 4096;
}

// In a child process whose address space leaves room for half a copy of the
// image (and for none of the four planes): the in-place call raises "not
// enough memory" and leaves the destination as it was.
void CallWithTooLittleMemoryAndExit() {
  const int width = 4096, height = 4096;  // 64 MiB per copy or plane
  std::vector<uint32_t> pixels(size_t(width) * height, 0x11223344u);
  lua_State* L = NewStateWithModule();
  const rlimit limit = {CurrentAddressSpace() + (32u << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const int status = CallWarp(L, "PolarConversion", BufferArg::Light(pixels.data()),
                              BufferArg::Light(pixels.data()), width, height);
  if (status != LUA_ERRRUN) std::_Exit(4);
  if (std::strcmp(lua_tostring(L, -1), "not enough memory") != 0) std::_Exit(5);
  for (uint32_t word : pixels) {
    if (word != 0x11223344u) std::_Exit(6);
  }
  std::_Exit(0);
}

// AddressSanitizer reserves terabytes of shadow address space, which no
// address-space limit can leave room for; working_memory_failure_test
// makes the allocations fail in that build instead.
#if defined(__SANITIZE_ADDRESS__)
#define NARVOLEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NARVOLEN_ASAN 1
#endif
#endif

TEST(LuaHostDeathTest, WorkingMemoryThatCannotBeHadRaisesNotEnoughMemory) {
#ifdef NARVOLEN_ASAN
  GTEST_SKIP() << "no address-space limit leaves room for AddressSanitizer";
#endif
  EXPECT_EXIT(CallWithTooLittleMemoryAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace narvolen::testing
