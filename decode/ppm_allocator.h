// PpmAllocator: the one heap of the PPM model. The bottom of the heap holds the text area (one byte per coded
// symbol, growing upward); above it lies the area of 12-byte units from which contexts (one unit) and state
// arrays (two states per unit) are cut. Freed blocks go to 38 LIFO chains by size class.
//
// The model's output depends on the exact moment memory runs out, and that depends on which blocks are handed
// out and which free blocks happen to be neighbours. Everything here is therefore deterministic and fixed:
// block placement, chain order, merge order and the use of the reserve between the text and the units.
//
// References are byte offsets from the heap start (uint32). Offset 0 is the first text byte, which no
// reference to a record or text position ever uses, so 0 means "none".
#pragma once

#include "platform/base.h"

// Unaligned little-endian-in-memory access to heap records (states are 6 bytes, so their links are only
// 2-byte aligned). These compile to plain loads and stores.
inline uint32_t PpmLoad32(const byte* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline uint16_t PpmLoad16(const byte* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline void PpmStore32(byte* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
inline void PpmStore16(byte* p, uint16_t v) { __builtin_memcpy(p, &v, 2); }

class PpmAllocator {
 public:
  static constexpr uint32_t UnitSize = 12;
  static constexpr int ClassCount = 38;
  static constexpr uint32_t MaxUnits = 128;  // the largest block a single request can ask for
  static constexpr uint16_t freeMark = 0xFFFF;

  PpmAllocator();
  ~PpmAllocator();
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // Opens a heap of `megabytes` MiB (1 to 256). The same size keeps the existing heap and its content.
  // An allocation failure ends the process through ReportMemoryError.
  void OpenHeap(uint32_t megabytes);
  void CloseHeap();
  // Lays out an empty heap: empty text area, the units area in the top 7/8, no free blocks.
  void ResetHeap();

  uint32_t TakeContextUnit();                       // one unit, or 0
  uint32_t TakeUnits(uint32_t n);                   // a block of unitClass[n - 1], n in 1..128, or 0
  uint32_t GrowStates(uint32_t block, uint32_t oldUnits);                      // room for oldUnits + 1, or 0
  uint32_t ShrinkStates(uint32_t block, uint32_t oldUnits, uint32_t newUnits);  // never fails
  void ReleaseUnits(uint32_t block, uint32_t units) { PushFree(block, unitClass[units - 1]); }

  byte* Base() const { return heap_; }
  uint32_t heapSize = 0;   // bytes, a multiple of 1 MiB; 0 while no heap exists
  uint32_t heapLimit = 0;  // heapSize rounded down to a multiple of 12: the upper bound of context references
  uint32_t textTop = 0;    // first free text byte
  uint32_t unitsBase = 0;  // lowest byte of the units area; [textTop, unitsBase) is the reserve
  uint32_t lowFree = 0;    // the unallocated gap [lowFree, highFree) inside the units area
  uint32_t highFree = 0;

  // Size classes: units per class, and the class that serves k + 1 units. Built once; never change.
  static const byte classUnits[ClassCount];
  static const byte unitClass[MaxUnits];

  // Exposed for tests that check the allocator's bookkeeping.
  uint32_t ChainHead(int cls) const { return freeChains_[cls]; }
  uint32_t NextInChain(uint32_t block) const { return Read32(block); }

 private:
  uint32_t TakeUnitsSlow(int cls);
  void SplitTail(uint32_t block, int oldClass, int newClass);
  void MergeFreeBlocks();
  void PushFree(uint32_t block, int cls) {
    Write32(block, freeChains_[cls]);
    freeChains_[cls] = block;
  }
  uint32_t PopFree(int cls) {
    uint32_t block = freeChains_[cls];
    freeChains_[cls] = Read32(block);
    return block;
  }
  uint32_t Read32(uint32_t at) const { return PpmLoad32(heap_ + at); }
  void Write32(uint32_t at, uint32_t v) { PpmStore32(heap_ + at, v); }
  uint16_t Read16(uint32_t at) const { return PpmLoad16(heap_ + at); }
  void Write16(uint32_t at, uint16_t v) { PpmStore16(heap_ + at, v); }

  byte* heap_ = nullptr;
  uint32_t freeChains_[ClassCount];
  byte mergeCountdown_ = 0;
};
