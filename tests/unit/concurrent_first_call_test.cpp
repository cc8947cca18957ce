// First calls on several threads at once, each with its own lua_State, race
// to choose the library's code path, its only state shared between calls.
// Run under ThreadSanitizer by the test command; in any build, every thread
// must write the words a later call writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lua_test_host.h"
#include "pixbuf/pixel_pattern.h"

namespace narvolen::testing {
namespace {

constexpr int kSide = 48;

uint64_t WarpOnce(std::atomic<int>& waiting) {
  lua_State* L = NewStateWithModule();
  auto* source = static_cast<uint32_t*>(lua_newuserdata(L, kSide * kSide * 4));
  const int sourceIndex = lua_gettop(L);
  auto* destination = static_cast<uint32_t*>(lua_newuserdata(L, kSide * kSide * 4));
  const int destinationIndex = lua_gettop(L);
  for (int n = 0; n < kSide * kSide; ++n) source[n] = 0x9E3779B9u * (n + 1);

  waiting.fetch_sub(1);
  while (waiting.load() > 0) std::this_thread::yield();

  const int status = CallWarp(L, "PolarConversion", BufferArg::AtIndex(sourceIndex),
                              BufferArg::AtIndex(destinationIndex), kSide, kSide, 0.5, 1);
  const uint64_t hash = status == 0 ? HashPixelBytes(reinterpret_cast<const uint8_t*>(destination), kSide * kSide * 4) : 0;
  lua_close(L);
  return hash;
}

TEST(ConcurrentFirstCallTest, ThreadsRacingTheFirstCallAllWriteTheSameWords) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<uint64_t> hashes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { hashes[i] = WarpOnce(waiting); });
  for (auto& thread : threads) thread.join();
  std::atomic<int> none{0};
  const uint64_t expected = WarpOnce(none);  // path long chosen by now
  ASSERT_NE(expected, 0u);
  for (uint64_t hash : hashes) EXPECT_EQ(hash, expected);
}

}  // namespace
}  // namespace narvolen::testing
