/*
 * Routes working memory through two function pointers held in atomics, which start at the
 * platform's aligned allocator. Large requests take the same path and differ only in alignment and
 * paging advice. A block must go back while the pair that allocated it is still installed, since
 * release uses whichever pointer is current.
 */
#include "polar/working_memory.h"

#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace narvolen {

namespace {

void* DefaultAllocate(size_t alignment, size_t bytes) noexcept {
#if defined(_WIN32)
  return _aligned_malloc(bytes, alignment);
#else
  void* block = nullptr;
  // Failure comes back as a return code, not through the pointer, so it is turned into null here.
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
#endif
}

void DefaultRelease(void* block) noexcept {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

// Relaxed atomics: calls on several threads read them at once.
std::atomic<void* (*)(size_t, size_t) noexcept> allocateFunction{DefaultAllocate};
std::atomic<void (*)(void*) noexcept> releaseFunction{DefaultRelease};

}  // namespace

WorkingMemoryAllocator DefaultWorkingMemoryAllocator() noexcept {
  return {DefaultAllocate, DefaultRelease};
}

WorkingMemoryAllocator SetWorkingMemoryAllocator(WorkingMemoryAllocator allocator) noexcept {
  // Two separate exchanges: a call running between them could see a mixed pair.
  const WorkingMemoryAllocator previous{allocateFunction.exchange(allocator.allocate),
                                        releaseFunction.exchange(allocator.release)};
  return previous;
}

void* AllocateWorkingMemory(size_t alignment, size_t bytes) noexcept {
  return allocateFunction.load(std::memory_order_relaxed)(alignment, bytes);
}

void ReleaseWorkingMemory(void* block) noexcept {
  releaseFunction.load(std::memory_order_relaxed)(block);
}

void* AllocateLargeWorkingMemory(size_t bytes) noexcept {
  const bool huge = bytes >= kHugePageBytes;
  void* block = AllocateWorkingMemory(huge ? kHugePageBytes : 64, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The length is rounded down to whole huge pages: of 5 MiB, the first 4 MiB are advised.
  if (block != nullptr && huge) madvise(block, bytes & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
#endif
  return block;
}

}  // namespace narvolen
