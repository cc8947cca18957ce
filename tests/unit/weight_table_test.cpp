/*
 * Holds the 256 by 256 table of bilinear weights to hand-written entries and to the rules that
 * sampling rests on. The fixture readies the table before each test, so every test can run alone.
 */
#include <gtest/gtest.h>

#include "reference/weight_table.h"

namespace narvolen {
namespace {

class WeightTableTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureWeightTable(); }
};

TEST_F(WeightTableTest, KnownRows) {
  const int columns[] = {0, 1, 2, 64, 127, 128, 191, 253, 254, 255};
  const struct {
    int row;
    int entries[10];
  } rows[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
      {64, {0, 0, 0, 16, 31, 33, 48, 64, 64, 64}},
      {127, {0, 0, 0, 31, 63, 64, 96, 127, 127, 127}},
      {128, {0, 1, 2, 33, 64, 65, 96, 127, 128, 129}},
      {254, {0, 1, 2, 64, 127, 128, 191, 253, 254, 255}},
      {255, {0, 1, 2, 64, 127, 129, 192, 254, 255, 256}},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(WeightAt(row.row, columns[i]), row.entries[i])
          << "entry (" << row.row << ", " << columns[i] << ")";
    }
  }
}

// The four entries are the weights of one sample's corners. At (64, 128) they are 33 + 96 + 31 +
// 96 = 256.
TEST_F(WeightTableTest, QuadruplesSumTo256AndTableIsSymmetricAndMonotone) {
  int count256 = 0;
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      const int32_t w = WeightAt(r, c);
      ASSERT_EQ(w + WeightAt(255 - r, c) + WeightAt(r, 255 - c) + WeightAt(255 - r, 255 - c), 256)
          << "quadruple at (" << r << ", " << c << ")";
      ASSERT_EQ(w, WeightAt(c, r)) << "(" << r << ", " << c << ")";
      ASSERT_GE(w, 0);
      ASSERT_LE(w, 256);
      if (c > 0) ASSERT_GE(w, WeightAt(r, c - 1)) << "row " << r << " decreases at " << c;
      count256 += w == 256;
    }
  }
  // Only the entry at (255, 255) carries the whole weight, the case of a sample exactly on a
  // pixel.
  EXPECT_EQ(count256, 1);
  EXPECT_EQ(WeightAt(255, 255), 256);
  // Row 255 steps from 127 at column 127 to 129 at column 128, so two pixels never share the
  // weight equally.
  for (int c = 0; c < 256; ++c) EXPECT_NE(WeightAt(255, c), 128);
}

// SetUp has already made the table, so the call here is a repeat and must leave the entries alone.
TEST_F(WeightTableTest, EnsureIsIdempotent) {
  const int32_t before = WeightAt(128, 200);
  EnsureWeightTable();
  EXPECT_TRUE(IsWeightTableReady());
  EXPECT_EQ(WeightAt(128, 200), before);
}

}  // namespace
}  // namespace narvolen
