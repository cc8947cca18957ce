#include "reference/weight_table.h"

#include <atomic>
#include <mutex>

namespace narvolen {

BilinearWeightTable bilinearWeightTable;

namespace {

// 1 exactly when every entry has been written. Stored with release after the
// last entry and read with acquire before the first, so a thread that sees 1
// also sees the whole table.
std::atomic<int32_t> weightTableReady{0};
std::once_flag weightTableOnce;

void SetEntry(int row, int column, int32_t value) {
  bilinearWeightTable.entries[row * kWeightTableSide + column] = value;
}

}  // namespace

void BuildWeightTable() noexcept {
  // Each (i, j) in the top-left quadrant fixes one entry in every quadrant,
  // chosen so that the four of them sum to 256.
  for (int32_t i = 0; i < 128; ++i) {
    for (int32_t j = 0; j < 128; ++j) {
      const int32_t a = 256 * i / 255;
      const int32_t b = 256 * i * j / 65025;
      const int32_t c = 256 * j / 255;
      SetEntry(j, i, b);
      SetEntry(255 - j, 255 - i, b - a - c + 256);
      SetEntry(j, 255 - i, c - b);
      SetEntry(255 - j, i, a - b);
    }
  }
  weightTableReady.store(1, std::memory_order_release);
}

void EnsureWeightTable() noexcept {
  if (weightTableReady.load(std::memory_order_acquire) == 1) return;
  std::call_once(weightTableOnce, BuildWeightTable);
}

bool IsWeightTableReady() noexcept {
  return weightTableReady.load(std::memory_order_acquire) == 1;
}

}  // namespace narvolen
