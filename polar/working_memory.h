// The one block of working memory a call takes goes through one
// replaceable allocator. Tests swap it for one that fails a chosen
// allocation or counts the blocks alive; since it is a pair of function
// pointers, not a link-time override, this works the same in a shared
// object, a static archive or a Windows DLL.
#pragma once

#include <cstddef>

namespace narvolen {

struct WorkingMemoryAllocator {
  // A block of `bytes` bytes aligned to `alignment` (a power of two, at
  // least sizeof(void*)), or null when it cannot be had.
  void* (*allocate)(size_t alignment, size_t bytes) noexcept;
  // Gives back a block from allocate; takes null.
  void (*release)(void* block) noexcept;
};

// posix_memalign and free; _aligned_malloc and _aligned_free on Windows.
WorkingMemoryAllocator DefaultWorkingMemoryAllocator() noexcept;

// Makes every later call use `allocator`; returns the one it replaces. Not
// meant to be called while a call may be running on another thread.
WorkingMemoryAllocator SetWorkingMemoryAllocator(WorkingMemoryAllocator allocator) noexcept;

void* AllocateWorkingMemory(size_t alignment, size_t bytes) noexcept;
void ReleaseWorkingMemory(void* block) noexcept;

// Blocks of at least this size are aligned to it and offered to the kernel
// for transparent huge pages (only advice; small pages stay where it
// declines), which saves most page faults and TLB misses of a fresh block.
constexpr size_t kHugePageBytes = size_t{2} << 20;
void* AllocateLargeWorkingMemory(size_t bytes) noexcept;

}  // namespace narvolen
