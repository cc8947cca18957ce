// Calls whose working memory cannot be had, through a real lua_State, on
// every path this CPU runs. The test replaces the working-memory allocator
// with one that fails a chosen allocation and counts the blocks alive: each
// failed call must raise "not enough memory", leave the destination as it
// was and give back every block it took. Under AddressSanitizer,
// LeakSanitizer checks for leaks as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lua_test_host.h"
#include "polar/polar_maps.h"
#include "polar/test_entry_points.h"
#include "polar/working_memory.h"
#include "test_image.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NARVOLEN_HAS_LSAN 1
#include <sanitizer/lsan_interface.h>
#endif
#endif

namespace narvolen::testing {
namespace {

int allocationsUntilFailure = -1;  // -1: never fail
int allocations = 0;
int blocksAlive = 0;
size_t bytesTaken = 0;  // by the allocations since the counters were reset

void* CountingAllocate(size_t alignment, size_t bytes) noexcept {
  if (allocationsUntilFailure == 0) return nullptr;
  if (allocationsUntilFailure > 0) --allocationsUntilFailure;
  void* block = DefaultWorkingMemoryAllocator().allocate(alignment, bytes);
  if (block == nullptr) return nullptr;
  ++allocations;
  ++blocksAlive;
  bytesTaken += bytes;
  return block;
}

void CountingRelease(void* block) noexcept {
  if (block != nullptr) --blocksAlive;
  DefaultWorkingMemoryAllocator().release(block);
}

constexpr int kSide = 16;
constexpr size_t kBytes = kSide * kSide * 4;

class WorkingMemoryFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetWorkingMemoryAllocator({CountingAllocate, CountingRelease});
    L = NewStateWithModule();
    source = static_cast<uint8_t*>(lua_newuserdata(L, kBytes));
    destination = static_cast<uint8_t*>(lua_newuserdata(L, kBytes));
    for (size_t b = 0; b < kBytes; ++b) source[b] = static_cast<uint8_t>(b * 7 + 1);
    Refill();
  }
  void TearDown() override {
    lua_close(L);
    SetWorkingMemoryAllocator(previous_);
    ForcePolarPath(kPortablePath);
  }
  void Refill() {
    for (size_t b = 0; b < kBytes; ++b) destination[b] = static_cast<uint8_t>(b * 13 + 5);
  }
  // The destination is the value at stack index 3, the source at 2 (or 3
  // as well, in place).
  int Call(const char* name, bool inPlace) {
    allocations = 0;
    bytesTaken = 0;
    return CallWarp(L, name, BufferArg::AtIndex(inPlace ? 3 : 2), BufferArg::AtIndex(3), kSide, kSide);
  }

  lua_State* L = nullptr;
  uint8_t* source = nullptr;
  uint8_t* destination = nullptr;

 private:
  WorkingMemoryAllocator previous_{};
};

TEST_F(WorkingMemoryFailureTest, EveryAllocationFailingRaisesAndGivesBackTheOthers) {
  for (PolarPath path : AvailablePaths()) {
    ASSERT_TRUE(ForcePolarPath(path));
    for (const char* name : {"PolarConversion", "PolarInversion"}) {
      for (bool inPlace : {false, true}) {
        const std::string what = std::string(PolarPathName(path)) + " " + name + (inPlace ? " in place" : "");
        // A call that works, to count its allocations.
        allocationsUntilFailure = -1;
        ASSERT_EQ(Call(name, inPlace), 0) << what;
        EXPECT_EQ(lua_touserdata(L, -1), destination) << what;
        lua_pop(L, 1);
        EXPECT_EQ(blocksAlive, 0) << what;
        const int taken = allocations;
        // Every path takes one block.
        EXPECT_EQ(taken, 1) << what;

        Refill();
        const std::vector<uint8_t> before(destination, destination + kBytes);
        for (int failing = 0; failing < taken; ++failing) {
          allocationsUntilFailure = failing;
          ASSERT_EQ(Call(name, inPlace), LUA_ERRRUN) << what << ", allocation " << failing;
          EXPECT_STREQ(lua_tostring(L, -1), "not enough memory") << what << ", allocation " << failing;
          lua_pop(L, 1);
          EXPECT_EQ(blocksAlive, 0) << what << ", allocation " << failing;
          EXPECT_EQ(std::memcmp(destination, before.data(), kBytes), 0) << what << ", allocation " << failing;
        }
      }
    }
  }
  allocationsUntilFailure = -1;
#ifdef NARVOLEN_HAS_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
#endif
}

// Reading the source in place takes no copy of it; an in-place call needs
// one, and nothing more that grows with the image.
TEST_F(WorkingMemoryFailureTest, OnlyACallThatOverwritesItsSourceCopiesIt) {
  for (PolarPath path : AvailablePaths()) {
    ASSERT_TRUE(ForcePolarPath(path));
    for (const char* name : {"PolarConversion", "PolarInversion"}) {
      ASSERT_EQ(Call(name, false), 0);
      lua_pop(L, 1);
      const size_t separate = bytesTaken;
      ASSERT_EQ(Call(name, true), 0);
      lua_pop(L, 1);
      const size_t inPlace = bytesTaken;
      EXPECT_GE(inPlace, separate + kBytes) << PolarPathName(path) << " " << name;
      EXPECT_LE(inPlace, separate + kBytes + 64 + 64) << PolarPathName(path) << " " << name;
    }
  }
}

}  // namespace
}  // namespace narvolen::testing
