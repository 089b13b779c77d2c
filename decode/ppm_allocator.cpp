#include "decode/ppm_allocator.h"

#include "platform/report.h"

namespace {

// Units per size class: 1-4 in steps of 1, 6-12 in steps of 2, 15-24 in steps of 3, then 28-128 in steps of 4.
struct ClassTables {
  byte units[PpmAllocator::ClassCount];
  byte classOf[PpmAllocator::MaxUnits];
  constexpr ClassTables() : units(), classOf() {
    int i = 0, k = 1;
    for (; i < 4; i++, k += 1) units[i] = static_cast<byte>(k);
    for (k++; i < 8; i++, k += 2) units[i] = static_cast<byte>(k);
    for (k++; i < 12; i++, k += 3) units[i] = static_cast<byte>(k);
    for (k++; i < PpmAllocator::ClassCount; i++, k += 4) units[i] = static_cast<byte>(k);
    for (int n = 0, c = 0; n < static_cast<int>(PpmAllocator::MaxUnits); n++) {
      if (units[c] < n + 1) c++;
      classOf[n] = static_cast<byte>(c);
    }
  }
};
constexpr ClassTables kTables;
static_assert(kTables.units[4] == 6 && kTables.units[8] == 15 && kTables.units[12] == 28, "class boundaries");
static_assert(kTables.units[PpmAllocator::ClassCount - 1] == PpmAllocator::MaxUnits, "the last class is 128 units");
static_assert(kTables.classOf[4] == 4 && kTables.classOf[20] == 10 && kTables.classOf[127] == 37, "class lookup");

// Layout of a free block while MergeFreeBlocks runs: mark, unit count, next and previous in the merge list.
constexpr uint32_t kMarkAt = 0, kCountAt = 2, kNextAt = 4, kPrevAt = 8;

}  // namespace

const byte PpmAllocator::classUnits[ClassCount] = {
#define U(i) kTables.units[i]
    U(0),  U(1),  U(2),  U(3),  U(4),  U(5),  U(6),  U(7),  U(8),  U(9),  U(10), U(11), U(12),
    U(13), U(14), U(15), U(16), U(17), U(18), U(19), U(20), U(21), U(22), U(23), U(24), U(25),
    U(26), U(27), U(28), U(29), U(30), U(31), U(32), U(33), U(34), U(35), U(36), U(37),
#undef U
};

const byte PpmAllocator::unitClass[MaxUnits] = {
#define C(i) kTables.classOf[i]
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
    C8(0),  C8(8),  C8(16), C8(24), C8(32), C8(40),  C8(48),  C8(56),
    C8(64), C8(72), C8(80), C8(88), C8(96), C8(104), C8(112), C8(120),
#undef C8
#undef C
};

PpmAllocator::PpmAllocator() {
  for (uint32_t& head : freeChains_) head = 0;
}

PpmAllocator::~PpmAllocator() { CloseHeap(); }

void PpmAllocator::OpenHeap(uint32_t megabytes) {
  uint32_t size = megabytes << 20;
  if (size == heapSize) return;
  CloseHeap();
  // Whole units plus one spare unit: the spare holds the two bytes above the units area that a merge reads
  // after a free block ending there; they stay zero and so never read as a free mark.
  size_t bytes = size / UnitSize * UnitSize + UnitSize;
  // Zeroed once so that even a damaged stream reads only defined bytes; restarts reuse the heap as it is.
  // The system hands out zeroed pages, so the parts of a large heap that a stream never reaches cost
  // nothing.
  heap_ = static_cast<byte*>(MemAllocZeroed(bytes));
  if (heap_ == nullptr) ReportMemoryError();
  heapLimit = size / UnitSize * UnitSize;
  heapSize = size;
}

void PpmAllocator::CloseHeap() {
  if (heapSize == 0) return;
  heapSize = 0;
  heapLimit = 0;
  MemFree(heap_);
  heap_ = nullptr;
}

void PpmAllocator::ResetHeap() {
  for (uint32_t& head : freeChains_) head = 0;
  textTop = 0;
  mergeCountdown_ = 0;
  uint32_t size2 = 84 * ((heapSize / 8) / UnitSize);  // 7/8 of the heap in whole units
  uint32_t size1 = heapSize - size2;
  unitsBase = lowFree = size1;
  highFree = size1 + size2;
}

uint32_t PpmAllocator::TakeContextUnit() {
  if (highFree != lowFree) return highFree -= UnitSize;
  if (freeChains_[0] != 0) return PopFree(0);
  return TakeUnitsSlow(0);
}

uint32_t PpmAllocator::TakeUnits(uint32_t n) {
  int cls = unitClass[n - 1];
  if (freeChains_[cls] != 0) return PopFree(cls);
  uint32_t block = lowFree;
  uint32_t bytes = UnitSize * classUnits[cls];
  if (highFree - lowFree >= bytes) {  // lowFree + bytes <= highFree, without overflow
    lowFree += bytes;
    return block;
  }
  return TakeUnitsSlow(cls);
}

uint32_t PpmAllocator::TakeUnitsSlow(int cls) {
  if (mergeCountdown_ == 0) {
    mergeCountdown_ = 255;
    MergeFreeBlocks();
    if (freeChains_[cls] != 0) return PopFree(cls);
  }
  for (int j = cls + 1; j < ClassCount; j++) {
    if (freeChains_[j] != 0) {
      uint32_t block = PopFree(j);
      SplitTail(block, j, cls);
      return block;
    }
  }
  mergeCountdown_--;
  uint32_t bytes = UnitSize * classUnits[cls];
  if (unitsBase - textTop > bytes) return unitsBase -= bytes;
  return 0;
}

void PpmAllocator::SplitTail(uint32_t block, int oldClass, int newClass) {
  uint32_t d = classUnits[oldClass] - classUnits[newClass];
  uint32_t p = block + UnitSize * classUnits[newClass];
  int j = unitClass[d - 1];
  if (classUnits[j] != d) {
    // No class holds exactly d units: push the largest class below d first, the few units left above it.
    j--;
    PushFree(p, j);
    p += UnitSize * classUnits[j];
    d -= classUnits[j];
  }
  PushFree(p, unitClass[d - 1]);
}

uint32_t PpmAllocator::GrowStates(uint32_t block, uint32_t oldUnits) {
  int i0 = unitClass[oldUnits - 1], i1 = unitClass[oldUnits];
  if (i0 == i1) return block;
  uint32_t grown = TakeUnits(oldUnits + 1);
  if (grown != 0) {
    MemCopy(heap_ + grown, heap_ + block, UnitSize * oldUnits);
    PushFree(block, i0);
  }
  return grown;
}

uint32_t PpmAllocator::ShrinkStates(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  int i0 = unitClass[oldUnits - 1], i1 = unitClass[newUnits - 1];
  if (i0 == i1) return block;
  if (freeChains_[i1] != 0) {
    uint32_t moved = PopFree(i1);
    MemCopy(heap_ + moved, heap_ + block, UnitSize * newUnits);
    PushFree(block, i0);
    return moved;
  }
  SplitTail(block, i0, i1);
  return block;
}

// Gathers every free block into one list, joins blocks that lie side by side, and hands the result back to
// the chains in large pieces. The list is circular and doubly linked through the blocks themselves; its
// sentinel lives outside the heap and is addressed as offset 0, which no unit uses.
void PpmAllocator::MergeFreeBlocks() {
  uint32_t sentinelNext = 0, sentinelPrev = 0;
  auto next = [&](uint32_t at) { return at == 0 ? sentinelNext : Read32(at + kNextAt); };
  auto setNext = [&](uint32_t at, uint32_t v) {
    if (at == 0) sentinelNext = v; else Write32(at + kNextAt, v);
  };
  auto setPrev = [&](uint32_t at, uint32_t v) {
    if (at == 0) sentinelPrev = v; else Write32(at + kPrevAt, v);
  };
  auto unlink = [&](uint32_t at) {
    uint32_t n = Read32(at + kNextAt), p = Read32(at + kPrevAt);
    setNext(p, n);
    setPrev(n, p);
  };

  // The gap's first byte is cleared so the gap never reads as a free block.
  if (lowFree != highFree) heap_[lowFree] = 0;

  for (int i = 0; i < ClassCount; i++) {
    while (freeChains_[i] != 0) {
      uint32_t block = PopFree(i);
      // Insert right after the sentinel: the last block taken ends up first.
      uint32_t first = sentinelNext;
      Write32(block + kNextAt, first);
      Write32(block + kPrevAt, 0);
      setPrev(first, block);
      sentinelNext = block;
      Write16(block + kMarkAt, freeMark);
      Write16(block + kCountAt, classUnits[i]);
    }
  }
  (void)sentinelPrev;

  for (uint32_t p = sentinelNext; p != 0; p = next(p)) {
    for (;;) {
      uint32_t count = Read16(p + kCountAt);
      uint32_t q = p + UnitSize * count;
      if (Read16(q + kMarkAt) != freeMark) break;
      uint32_t sum = count + Read16(q + kCountAt);
      if (sum >= 0x10000) break;
      unlink(q);
      Write16(p + kCountAt, static_cast<uint16_t>(sum));
    }
  }

  while (sentinelNext != 0) {
    uint32_t p = sentinelNext;
    unlink(p);
    uint32_t s = Read16(p + kCountAt);
    while (s > MaxUnits) {
      PushFree(p, ClassCount - 1);
      p += UnitSize * MaxUnits;
      s -= MaxUnits;
    }
    int i = unitClass[s - 1];
    if (classUnits[i] != s) {
      i--;
      uint32_t k = s - classUnits[i];
      PushFree(p + UnitSize * (s - k), static_cast<int>(k) - 1);
    }
    PushFree(p, i);
  }
}
