// Drives the module through a real lua_State, for what only a host can see:
// when the weight table gets built, and a call whose planes cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "module/lua_compat.h"
#include "resample/weight_table.h"

extern "C" int luaopen_Narvolen(lua_State* L);

namespace narvolen {
namespace {

lua_State* NewStateWithModule() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_Narvolen);
  lua_call(L, 0, 1);
  return L;
}

// Calls Narvolen[name](source, destination, width, height, 1, 1) on the
// module table at the top of the stack; returns lua_pcall's status.
int CallWarp(lua_State* L, const char* name, void* source, void* destination, int width,
             int height) {
  lua_getfield(L, -1, name);
  lua_pushlightuserdata(L, source);
  lua_pushlightuserdata(L, destination);
  lua_pushnumber(L, width);
  lua_pushnumber(L, height);
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 1);
  return lua_pcall(L, 6, 1, 0);
}

// Each test below runs in its own process under ctest; when the binary runs
// them together, one that needs a fresh table skips.
TEST(LuaHostTest, LoadingBuildsNothingAndTheFirstCallBuildsEvenForSizeZero) {
  if (IsWeightTableReady()) GTEST_SKIP() << "table already built in this process";
  lua_State* L = NewStateWithModule();
  EXPECT_FALSE(IsWeightTableReady());
  ASSERT_EQ(CallWarp(L, "PolarInversion", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(lua_touserdata(L, -1), nullptr);
  EXPECT_TRUE(IsWeightTableReady());
  lua_close(L);
}

size_t CurrentAddressSpace() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
  std::fclose(statm);
  return pages * 4096;
}

// In a child process whose address space leaves room for one plane but not
// four: the call raises "not enough memory" and leaves the destination as it was.
void CallWithTooLittleMemoryAndExit() {
  const int width = 4096, height = 4096;  // 64 MiB per plane
  std::vector<uint32_t> pixels(size_t(width) * height, 0x11223344u);
  lua_State* L = NewStateWithModule();
  const rlimit limit = {CurrentAddressSpace() + (100u << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const int status = CallWarp(L, "PolarConversion", pixels.data(), pixels.data(), width, height);
  if (status != LUA_ERRRUN) std::_Exit(4);
  if (std::strcmp(lua_tostring(L, -1), "not enough memory") != 0) std::_Exit(5);
  for (uint32_t word : pixels) {
    if (word != 0x11223344u) std::_Exit(6);
  }
  std::_Exit(0);
}

// AddressSanitizer reserves terabytes of shadow address space, which no
// address-space limit can leave room for; plane_allocation_failure_test
// makes the allocations fail in that build instead.
#if defined(__SANITIZE_ADDRESS__)
#define NARVOLEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NARVOLEN_ASAN 1
#endif
#endif

TEST(LuaHostDeathTest, PlanesThatCannotBeHadRaiseNotEnoughMemory) {
#ifdef NARVOLEN_ASAN
  GTEST_SKIP() << "no address-space limit leaves room for AddressSanitizer";
#endif
  EXPECT_EXIT(CallWithTooLittleMemoryAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace narvolen
