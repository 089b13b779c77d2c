// The PPM heap: layout, size classes, splitting, merging and the reserve. The model's output depends on when
// memory runs out, so these pin down exactly which block each request gets.
#include <gtest/gtest.h>

#include <vector>

#include "decode/ppm_allocator.h"

namespace {

constexpr uint32_t U = PpmAllocator::UnitSize;

// The blocks on one free chain, head first.
std::vector<uint32_t> Chain(const PpmAllocator& a, int cls) {
  std::vector<uint32_t> blocks;
  for (uint32_t b = a.ChainHead(cls); b != 0; b = a.NextInChain(b)) blocks.push_back(b);
  return blocks;
}

class PpmAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap.OpenHeap(1);
    heap.ResetHeap();
  }
  // Takes n units from the bottom of the gap and releases them, so a free block of that size lies there.
  uint32_t FreeBlockOf(uint32_t units) {
    uint32_t b = heap.TakeUnits(units);
    heap.ReleaseUnits(b, units);
    return b;
  }
  PpmAllocator heap;
};

TEST(PpmAllocatorClasses, UnitsPerClassAndClassPerRequest) {
  const int units[PpmAllocator::ClassCount] = {1,  2,  3,  4,  6,  8,  10, 12, 15,  18,  21,  24,  28,
                                               32, 36, 40, 44, 48, 52, 56, 60, 64,  68,  72,  76,  80,
                                               84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < PpmAllocator::ClassCount; i++) EXPECT_EQ(PpmAllocator::classUnits[i], units[i]) << i;
  for (int k = 0; k < 128; k++) {
    int c = PpmAllocator::unitClass[k];
    EXPECT_GE(PpmAllocator::classUnits[c], k + 1) << k;
    if (c > 0) {
      EXPECT_LT(PpmAllocator::classUnits[c - 1], k + 1) << k;
    }
  }
}

TEST_F(PpmAllocatorTest, OneMegabyteLayout) {
  EXPECT_EQ(heap.heapSize, 1u << 20);
  EXPECT_EQ(heap.heapLimit, (1u << 20) / 12 * 12);
  // 7/8 of the heap in whole units: 84 * 10922 bytes; the units area starts 56 bytes past one eighth.
  EXPECT_EQ(heap.unitsBase, (1u << 20) / 8 + 56);
  EXPECT_EQ(heap.lowFree, heap.unitsBase);
  EXPECT_EQ(heap.highFree, 1u << 20);
  EXPECT_EQ(heap.textTop, 0u);
  EXPECT_EQ(heap.highFree - heap.unitsBase, 84u * 10922);
}

TEST_F(PpmAllocatorTest, ContextsFromTheTopStatesFromTheBottom) {
  uint32_t bottom = heap.lowFree;
  EXPECT_EQ(heap.TakeContextUnit(), (1u << 20) - U);
  EXPECT_EQ(heap.TakeContextUnit(), (1u << 20) - 2 * U);
  EXPECT_EQ(heap.TakeUnits(5), bottom);  // 5 units come from class 4, six units
  EXPECT_EQ(heap.lowFree, bottom + 6 * U);
  EXPECT_EQ(heap.TakeUnits(128), bottom + 6 * U);
  EXPECT_EQ(heap.lowFree, bottom + 134 * U);
}

TEST_F(PpmAllocatorTest, ReleasedBlocksAreReusedLastInFirstOut) {
  uint32_t a = heap.TakeUnits(2), b = heap.TakeUnits(2);
  heap.ReleaseUnits(a, 2);
  heap.ReleaseUnits(b, 2);
  EXPECT_EQ(Chain(heap, 1), (std::vector<uint32_t>{b, a}));
  EXPECT_EQ(heap.TakeUnits(2), b);
  EXPECT_EQ(heap.TakeUnits(2), a);
}

TEST_F(PpmAllocatorTest, ShrinkSplitsTheTailIntoExistingClasses) {
  struct Case {
    uint32_t from, to;
    std::vector<std::pair<int, uint32_t>> pushed;  // (class, offset in units from the block)
  };
  const Case cases[] = {
      {24, 3, {{10, 3}}},           // 21 units fit class 10 exactly
      {12, 6, {{4, 6}}},            // 6 units, class 4
      {10, 1, {{5, 1}, {0, 9}}},    // 9 units: 8 (class 5) below, 1 (class 0) above
  };
  for (const Case& c : cases) {
    heap.ResetHeap();
    uint32_t b = heap.TakeUnits(c.from);
    EXPECT_EQ(heap.ShrinkStates(b, c.from, c.to), b) << c.from << "->" << c.to;
    for (auto [cls, at] : c.pushed) EXPECT_EQ(Chain(heap, cls), std::vector<uint32_t>{b + at * U}) << cls;
  }
}

TEST_F(PpmAllocatorTest, ShrinkMovesToAFreeBlockOfTheSmallerClass) {
  uint32_t small = FreeBlockOf(2);
  uint32_t big = heap.TakeUnits(8);
  heap.Base()[big] = 0x41;
  heap.Base()[big + 2 * U - 1] = 0x42;
  EXPECT_EQ(heap.ShrinkStates(big, 8, 2), small);
  EXPECT_EQ(heap.Base()[small], 0x41);
  EXPECT_EQ(heap.Base()[small + 2 * U - 1], 0x42);
  EXPECT_EQ(Chain(heap, 5), std::vector<uint32_t>{big});
}

TEST_F(PpmAllocatorTest, GrowKeepsTheBlockWithinItsClassAndCopiesOtherwise) {
  uint32_t b = heap.TakeUnits(5);  // class 4 holds 6 units
  EXPECT_EQ(heap.GrowStates(b, 5), b);
  heap.Base()[b + 6 * U - 1] = 0x7E;
  uint32_t grown = heap.GrowStates(b, 6);
  ASSERT_NE(grown, 0u);
  EXPECT_NE(grown, b);
  EXPECT_EQ(heap.Base()[grown + 6 * U - 1], 0x7E);
  EXPECT_EQ(Chain(heap, 4), std::vector<uint32_t>{b});
}

TEST_F(PpmAllocatorTest, MergeJoinsNeighboursAndRedistributesInLargePieces) {
  // Two free 100-unit blocks side by side, an in-use block after them, then a gap too small for 128 units:
  // the request merges the pair into 200 units, served as 128 units with the following 72 on chain 23.
  uint32_t a = heap.TakeUnits(100), b = heap.TakeUnits(100), fence = heap.TakeUnits(1);
  ASSERT_EQ(b, a + 100 * U);
  ASSERT_EQ(fence, b + 100 * U);
  heap.Base()[fence] = 1;  // an in-use block never starts with the free mark
  heap.ReleaseUnits(a, 100);
  heap.ReleaseUnits(b, 100);
  while (heap.highFree - heap.lowFree >= 128 * U) heap.TakeContextUnit();
  EXPECT_EQ(heap.TakeUnits(128), a);
  EXPECT_EQ(Chain(heap, 23), std::vector<uint32_t>{a + 128 * U});
  EXPECT_TRUE(Chain(heap, 30).empty());
}

TEST_F(PpmAllocatorTest, MergeLeavesLoneBlocksInTheirClassAndSplitsOnTheNextMiss) {
  uint32_t a = heap.TakeUnits(3), fence = heap.TakeUnits(1);
  heap.Base()[fence] = 1;
  heap.ReleaseUnits(a, 3);
  while (heap.highFree != heap.lowFree) heap.TakeContextUnit();
  // A context unit: chain 0 is empty, the merge finds nothing to join, the 3-unit block is split.
  EXPECT_EQ(heap.TakeContextUnit(), a);
  EXPECT_EQ(Chain(heap, 1), std::vector<uint32_t>{a + U});
}

TEST_F(PpmAllocatorTest, ReserveServesOnlyWhileMoreThanTheRequestRemains) {
  while (heap.highFree != heap.lowFree) heap.TakeContextUnit();
  uint32_t base = heap.unitsBase;
  heap.textTop = base - U - 1;
  EXPECT_EQ(heap.TakeContextUnit(), base - U);  // 13 bytes left: enough for a 12-byte unit
  EXPECT_EQ(heap.unitsBase, base - U);
  heap.textTop = heap.unitsBase - 2 * U;
  EXPECT_EQ(heap.TakeUnits(2), 0u);  // exactly the request left: refused
  EXPECT_EQ(heap.unitsBase, base - U);
}

TEST_F(PpmAllocatorTest, SameSizeKeepsTheHeapOtherSizesReplaceIt) {
  heap.Base()[100] = 0x5A;
  heap.OpenHeap(1);
  EXPECT_EQ(heap.Base()[100], 0x5A);
  heap.OpenHeap(2);
  EXPECT_EQ(heap.heapSize, 2u << 20);
  EXPECT_EQ(heap.Base()[100], 0);
  heap.CloseHeap();
  EXPECT_EQ(heap.heapSize, 0u);
  EXPECT_EQ(heap.Base(), nullptr);
}

}  // namespace
