// Calls whose planes cannot all be had, through a real lua_State. This
// program replaces the weak plane allocator so that a chosen allocation
// fails, and counts the blocks alive: each failed call must raise "not enough
// memory", leave the destination as it was, and give back every plane it
// took. Under AddressSanitizer, LeakSanitizer checks for leaks as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "module/lua_compat.h"
#include "resample/channel_planes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NARVOLEN_HAS_LSAN 1
#include <sanitizer/lsan_interface.h>
#endif
#endif

extern "C" int luaopen_Narvolen(lua_State* L);

namespace {

int allocationsUntilFailure = -1;  // -1: never fail
int blocksAlive = 0;

}  // namespace

namespace narvolen {

void* AllocatePlaneMemory(size_t alignment, size_t bytes) noexcept {
  if (allocationsUntilFailure == 0) return nullptr;
  if (allocationsUntilFailure > 0) --allocationsUntilFailure;
  void* block = nullptr;
  if (posix_memalign(&block, alignment, bytes) != 0) return nullptr;
  ++blocksAlive;
  return block;
}

void ReleasePlaneMemory(void* block) noexcept {
  if (block != nullptr) --blocksAlive;
  std::free(block);
}

namespace {

constexpr int kSide = 16;
constexpr size_t kBytes = kSide * kSide * 4;

// Calls Narvolen[name](source, destination, 16, 16, 1, 1) with full userdata
// buffers; returns lua_pcall's status with the result or message on top.
int CallWarp(lua_State* L, const char* name, int source, int destination) {
  lua_getfield(L, 1, name);
  lua_pushvalue(L, source);
  lua_pushvalue(L, destination);
  lua_pushnumber(L, kSide);
  lua_pushnumber(L, kSide);
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 1);
  return lua_pcall(L, 6, 1, 0);
}

TEST(PlaneAllocationFailureTest, EachFailedPlaneRaisesAndGivesBackTheOthers) {
  lua_State* L = luaL_newstate();
  lua_pushcfunction(L, luaopen_Narvolen);
  lua_call(L, 0, 1);
  auto* source = static_cast<uint8_t*>(lua_newuserdata(L, kBytes));
  auto* destination = static_cast<uint8_t*>(lua_newuserdata(L, kBytes));
  for (size_t b = 0; b < kBytes; ++b) {
    source[b] = static_cast<uint8_t>(b * 7 + 1);
    destination[b] = static_cast<uint8_t>(b * 13 + 5);
  }
  const std::vector<uint8_t> before(destination, destination + kBytes);

  for (const char* name : {"PolarConversion", "PolarInversion"}) {
    for (int failing = 0; failing < kChannelCount; ++failing) {
      allocationsUntilFailure = failing;
      ASSERT_EQ(CallWarp(L, name, 2, 3), LUA_ERRRUN) << name << ", plane " << failing;
      EXPECT_STREQ(lua_tostring(L, -1), "not enough memory") << name << ", plane " << failing;
      lua_pop(L, 1);
      EXPECT_EQ(blocksAlive, 0) << name << ", plane " << failing;
      EXPECT_EQ(std::memcmp(destination, before.data(), kBytes), 0) << name << ", plane " << failing;
    }
    // With memory again, the same call works and also gives every plane back.
    allocationsUntilFailure = -1;
    ASSERT_EQ(CallWarp(L, name, 2, 3), 0) << name;
    EXPECT_EQ(lua_touserdata(L, -1), destination);
    lua_pop(L, 1);
    EXPECT_EQ(blocksAlive, 0) << name;
    std::memcpy(destination, before.data(), kBytes);
  }
  lua_close(L);
#ifdef NARVOLEN_HAS_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
#endif
}

}  // namespace
}  // namespace narvolen
