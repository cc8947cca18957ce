// The 256 x 256 table of bilinear corner weights, built once per process.
#pragma once

#include <cstdint>

namespace narvolen {

constexpr int kWeightTableSide = 256;

// Entry (row, column) is element row * 256 + column and approximates
// 256 * (row / 255) * (column / 255). Any four entries (r, c), (255 - r, c),
// (r, 255 - c), (255 - r, 255 - c) add up to exactly 256.
struct BilinearWeightTable {
  int32_t entries[kWeightTableSide * kWeightTableSide];
};

// The process-wide table. All zero until EnsureWeightTable has run once.
extern BilinearWeightTable bilinearWeightTable;

// Fills every entry and then marks the table ready. Not thread safe on its
// own: callers go through EnsureWeightTable.
void BuildWeightTable() noexcept;

// Builds the table on the first call of the process, from any number of
// threads at once; later calls only test the ready flag.
void EnsureWeightTable() noexcept;

// True once the table is built (acquire: its entries are then visible).
bool IsWeightTableReady() noexcept;

inline int32_t WeightAt(int row, int column) noexcept {
  return bilinearWeightTable.entries[row * kWeightTableSide + column];
}

}  // namespace narvolen
