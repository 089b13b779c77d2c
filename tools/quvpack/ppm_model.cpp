/*
 * Holds a PPM context model in one byte arena, addressed by offsets, where 0 means none. UnitHeap
 * splits the arena into a text area that grows up from offset 0 and a unit area. The unit area is
 * handed out in size classes from free chains, from the gap between lowFree_ and highFree_, or
 * from just below unitsBase_. Model keeps contexts and 6-byte symbol states there, two states per
 * unit. Code sends one symbol through CodeBinary or CodeFirst, escapes down the Lower chain
 * through CodeMasked, then Learn updates the model. Both coders run the same template, so encoder
 * and decoder change the model identically; Start must come before Code.
 */
#include "tools/quvpack/ppm_model.h"

#include <algorithm>
#include <stdexcept>

namespace quvw {
namespace ppm {

namespace {

// kEscapeInit is indexed by a binary cell's probability shifted right by 10 (0 to 15) after a
// miss; kBinEscInit is indexed by the low three bits of the binProb_ column.
const uint8_t kEscapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
const uint16_t kBinEscInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// A state whose frequency passes this makes its context Halve.
constexpr uint32_t kMaxFreq = 124;
// Written into the first two bytes of every free block during MergeFreeBlocks, so a neighbouring
// free block can be recognised in place.
constexpr uint16_t kFreeMark = 0xFFFF;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Unit heap

void UnitHeap::Open(uint32_t mib) {
  // Opening with the size already open keeps the memory; Reset, not Open, clears the model.
  const uint32_t size = mib << 20;
  if (size == heapSize_) return;
  Close();
  // One zero-filled unit is allocated beyond the size rounded down to whole units.
  mem_.assign(size / kUnit * kUnit + kUnit, 0);
  heapLimit_ = size / kUnit * kUnit;
  heapSize_ = size;
}

void UnitHeap::Close() {
  if (heapSize_ == 0) return;
  heapSize_ = 0;
  heapLimit_ = 0;
  std::vector<uint8_t>().swap(mem_);
}

void UnitHeap::Reset() {
  std::fill(std::begin(freeChains_), std::end(freeChains_), 0u);
  textTop_ = 0;
  mergeCountdown_ = 0;
  // The unit area gets 84 units per 8 units of heap (about 84/96 of it after rounding); the text
  // area keeps the rest below unitsBase_.
  const uint32_t size2 = 84 * ((heapSize_ / 8) / kUnit);
  const uint32_t size1 = heapSize_ - size2;
  unitsBase_ = lowFree_ = size1;
  highFree_ = size1 + size2;
  // Classes: 1-4 by one unit, then by two up to 12, by three up to 24, by four up to 128.
  int i = 0;
  uint32_t u = 1;
  for (; i < 4; i++, u += 1) classUnits_[i] = static_cast<uint8_t>(u);
  for (u += 1; i < 8; i++, u += 2) classUnits_[i] = static_cast<uint8_t>(u);
  for (u += 1; i < 12; i++, u += 3) classUnits_[i] = static_cast<uint8_t>(u);
  for (u += 1; i < kClasses; i++, u += 4) classUnits_[i] = static_cast<uint8_t>(u);
  // Maps n-1 to the smallest class holding at least n units: n=5 gives class 4 (6 units), while
  // n=7 gives class 5 (8 units).
  for (uint32_t k = 0, c = 0; k < 128; k++) {
    if (classUnits_[c] < k + 1) c++;
    unitClass_[k] = static_cast<uint8_t>(c);
  }
}

std::vector<uint32_t> UnitHeap::Chain(int i) const {
  std::vector<uint32_t> out;
  // The link to the next free block is stored in a block's first four bytes; offset 0 ends a
  // chain, so offset 0 is never a free block.
  for (uint32_t p = freeChains_[i]; p != 0; p = Load32(p)) out.push_back(p);
  return out;
}

void UnitHeap::PushFree(uint32_t block, int cls) {
  Store32(block, freeChains_[cls]);
  freeChains_[cls] = block;
}

uint32_t UnitHeap::PopFree(int cls) {
  const uint32_t block = freeChains_[cls];
  freeChains_[cls] = Load32(block);
  return block;
}

uint32_t UnitHeap::TakeContextUnit() {
  // Single units come from the top of the gap, so contexts and state arrays (taken from the
  // bottom) share the gap from both ends.
  if (highFree_ != lowFree_) return highFree_ -= kUnit;
  if (freeChains_[0] != 0) return PopFree(0);
  return TakeUnitsSlow(0);
}

uint32_t UnitHeap::TakeUnits(uint32_t n) {
  // n is rounded up to its class, so the block may hold more units than asked for; the caller must
  // remember n to free or resize it.
  const int i = unitClass_[n - 1];
  if (freeChains_[i] != 0) return PopFree(i);
  const uint32_t block = lowFree_;
  const uint32_t bytes = kUnit * classUnits_[i];
  if (bytes <= highFree_ - lowFree_) {
    lowFree_ += bytes;
    return block;
  }
  return TakeUnitsSlow(i);
}

uint32_t UnitHeap::TakeUnitsSlow(int i) {
  // The first slow call merges at once; after that, a merge happens only after 255 calls have
  // reached the unitsBase_ fallback.
  if (mergeCountdown_ == 0) {
    mergeCountdown_ = 255;
    MergeFreeBlocks();
    if (freeChains_[i] != 0) return PopFree(i);
  }
  for (int j = i + 1; j < kClasses; j++) {
    if (freeChains_[j] != 0) {
      const uint32_t block = PopFree(j);
      SplitTail(block, j, i);
      return block;
    }
  }
  mergeCountdown_--;
  const uint32_t b = kUnit * classUnits_[i];
  // Takes space from the top of the text area, and only while strictly more than the request stays
  // above textTop_; 0 tells the caller that memory ran out.
  if (unitsBase_ - textTop_ > b) {
    unitsBase_ -= b;
    return unitsBase_;
  }
  return 0;
}

void UnitHeap::SplitTail(uint32_t block, int oldClass, int newClass) {
  // Frees the part past the new class; a remainder that is not a class size is split. Example: a
  // 15-unit block cut to 6 units leaves d=9, so an 8-unit piece and then a 1-unit piece are freed.
  uint32_t d = classUnits_[oldClass] - classUnits_[newClass];
  uint32_t p = block + kUnit * classUnits_[newClass];
  int j = unitClass_[d - 1];
  if (classUnits_[j] != d) {
    j--;
    PushFree(p, j);
    p += kUnit * classUnits_[j];
    d -= classUnits_[j];
  }
  PushFree(p, unitClass_[d - 1]);
}

uint32_t UnitHeap::GrowStates(uint32_t block, uint32_t oldUnits) {
  // Moves the array only when oldUnits+1 falls in a bigger class: 5 to 6 units stays put, 4 to 5
  // moves. On failure 0 is returned and the old block is kept.
  const int i0 = unitClass_[oldUnits - 1], i1 = unitClass_[oldUnits];
  if (i0 == i1) return block;
  const uint32_t fresh = TakeUnits(oldUnits + 1);
  if (fresh != 0) {
    std::memcpy(mem_.data() + fresh, mem_.data() + block, kUnit * oldUnits);
    PushFree(block, i0);
  }
  return fresh;
}

uint32_t UnitHeap::ShrinkStates(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  // Uses a free block of the target class if there is one; otherwise the tail of the current block
  // is freed in place.
  const int i0 = unitClass_[oldUnits - 1], i1 = unitClass_[newUnits - 1];
  if (i0 == i1) return block;
  if (freeChains_[i1] != 0) {
    const uint32_t fresh = PopFree(i1);
    std::memcpy(mem_.data() + fresh, mem_.data() + block, kUnit * newUnits);
    PushFree(block, i0);
    return fresh;
  }
  SplitTail(block, i0, i1);
  return block;
}

// Free blocks are gathered into one list (marked in place: freeMark, unit count, next, previous), adjacent
// ones are joined, and the results go back to the chains in pieces of at most 128 units.
void UnitHeap::MergeFreeBlocks() {
  // Clears the byte at the gap's start so that a free block ending there does not read a free
  // mark.
  if (lowFree_ != highFree_) mem_[lowFree_] = 0;
  // The list's sentinel lives outside the heap; kSentinel stands for it in the links.
  constexpr uint32_t kSentinel = 0xFFFFFFFFu;
  uint32_t headNext = kSentinel, headPrev = kSentinel;
  auto next = [&](uint32_t p) { return p == kSentinel ? headNext : Load32(p + 4); };
  auto prev = [&](uint32_t p) { return p == kSentinel ? headPrev : Load32(p + 8); };
  auto setNext = [&](uint32_t p, uint32_t v) {
    if (p == kSentinel)
      headNext = v;
    else
      Store32(p + 4, v);
  };
  auto setPrev = [&](uint32_t p, uint32_t v) {
    if (p == kSentinel)
      headPrev = v;
    else
      Store32(p + 8, v);
  };
  auto unlink = [&](uint32_t p) {
    const uint32_t n = next(p), v = prev(p);
    setNext(v, n);
    setPrev(n, v);
  };
  // Every chain is emptied into one doubly linked list, each block marked with kFreeMark and its
  // unit count.
  for (int i = 0; i < kClasses; i++) {
    while (freeChains_[i] != 0) {
      const uint32_t p = PopFree(i);
      const uint32_t first = headNext;
      setNext(p, first);
      setPrev(p, kSentinel);
      setPrev(first, p);
      headNext = p;
      Store16(p, kFreeMark);
      Store16(p + 2, classUnits_[i]);
    }
  }
  // Absorbs every physically following free block; q is unlinked, so the outer walk never visits
  // it.
  for (uint32_t p = headNext; p != kSentinel; p = next(p)) {
    for (;;) {
      const uint32_t q = p + kUnit * Load16(p + 2);
      if (Load16(q) != kFreeMark) break;
      const uint32_t sum = uint32_t(Load16(p + 2)) + Load16(q + 2);
      // The unit count is 16 bits, so a join that would overflow it stops.
      if (sum >= 0x10000) break;
      unlink(q);
      Store16(p + 2, static_cast<uint16_t>(sum));
    }
  }
  while (headNext != kSentinel) {
    uint32_t p = headNext;
    unlink(p);
    uint32_t s = Load16(p + 2);
    // Runs longer than 128 units go back in 128-unit pieces to the top class.
    for (; s > 128; s -= 128, p += 128 * kUnit) PushFree(p, kClasses - 1);
    int i = unitClass_[s - 1];
    // When s is not a class size, the next lower class is used. The leftover is below four units,
    // and classes 0-3 hold 1-4 units, so class k-1 fits it exactly: s=7 gives 6 units plus 1.
    if (classUnits_[i] != s) {
      i--;
      const uint32_t k = s - classUnits_[i];
      PushFree(p + kUnit * (s - k), k - 1);
    }
    PushFree(p, i);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Model

bool OrderCode(int order, uint8_t& code) {
  // Orders 2-16 map to codes 1-15, and 19, 22 up to 64 map to 16-31; e.g. 64 gives 15+48/3=31. Any
  // other order returns false and leaves code untouched.
  if (order >= 2 && order <= 16) {
    code = static_cast<uint8_t>(order - 1);
    return true;
  }
  if (order > 16 && order <= 64 && (order - 16) % 3 == 0) {
    code = static_cast<uint8_t>(15 + (order - 16) / 3);
    return true;
  }
  return false;
}

Model::Model() {
  seeDummy_ = SeeBucket{};
  for (auto& row : seeTable_)
    for (auto& b : row) b = SeeBucket{};
}

void Model::Start(int order, uint32_t heapMib) {
  heap_.Open(heapMib);
  maskStamp_ = 1;
  orderLimit_ = order;
  Restart();
  // binRow_ is indexed by the lower context's symbol count minus one: 1 symbol gives 0, 2 gives 2,
  // 3-11 give 4, 12 or more give 6.
  binRow_[0] = 0;
  binRow_[1] = 2;
  for (int i = 2; i <= 10; i++) binRow_[i] = 4;
  for (int i = 11; i < 256; i++) binRow_[i] = 6;
  for (int i = 0; i < 3; i++) seeRow_[i] = static_cast<uint8_t>(i);
  // Rows rise in runs that lengthen by one: d-1 of 3 maps to 3, 4-5 to 4, 6-8 to 5, 9-12 to 6.
  for (int i = 3, v = 3, run = 1, left = 1; i < 256; i++) {
    seeRow_[i] = static_cast<uint8_t>(v);
    if (--left == 0) left = ++run, v++;
  }
  // Bytes from 64 up add 8 to a SEE column or a binary cell column.
  for (int i = 0; i < 256; i++) highFlag_[i] = i < 64 ? 0 : 8;
  seeDummy_.shift = 7;
}

void Model::Restart() {
  ClearMasks();
  heap_.Reset();
  // runCount_ starts negative, at -min(order, 12)-1, and CodeBinary hits count it up; its sign
  // picks half of the binary table.
  runInit_ = -std::min(orderLimit_, 12) - 1;
  const uint32_t c = heap_.TakeContextUnit();
  curContext_ = topContext_ = c;
  SetLower(c, 0);
  orderDrop_ = orderLimit_;
  // The root context holds all 256 bytes at frequency 1; the extra 1 in the sum is its escape
  // room. 128 units hold its 256 states.
  SetCount(c, 256);
  SetFreqSum(c, 257);
  const uint32_t states = heap_.TakeUnits(128);
  SetStates(c, states);
  for (uint32_t i = 0; i < 256; i++) {
    const uint32_t s = states + 6 * i;
    Sym(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetLink(s, 0);
  }
  hitState_ = states;
  runCount_ = runInit_;
  lastHit_ = 0;
  // Binary probabilities use a 14-bit scale (0x4000 total), one row per state frequency; each
  // column's start depends only on its low three bits.
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8) binProb_[i][k + m] = static_cast<uint16_t>(0x4000 - kBinEscInit[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++) seeTable_[i][k] = SeeBucket{static_cast<uint16_t>((5 * i + 10) << 3), 3, 4};
}

template <class Coder>
int Model::Code(Coder& coder, int symbol) {
  // Returns the coded byte, or -1 when a structure check fails. Encoder and decoder must reach the
  // same contexts.
  if (!IsContext(curContext_)) return -1;
  if (Count(curContext_) != 1) {
    if (!IsContext(States(curContext_))) return -1;
    if (!CodeFirst(coder, symbol)) return -1;
  } else {
    CodeBinary(coder, symbol);
  }
  coder.Narrow(cumLow_, cumHigh_);
  // hitState_ is 0 after an escape. Lower contexts whose symbols were all masked add nothing and
  // are passed over.
  while (hitState_ == 0) {
    coder.Normalize();
    do {
      orderDrop_++;
      curContext_ = Lower(curContext_);
      if (!IsContext(curContext_)) return -1;
    } while (Count(curContext_) == static_cast<uint32_t>(maskedCount_));
    if (!CodeMasked(coder, symbol)) return -1;
    coder.Narrow(cumLow_, cumHigh_);
  }
  const int b = Sym(hitState_);
  const uint32_t link = Link(hitState_);
  // With no order dropped and a link into the unit area (above textTop_), the successor context
  // already exists and no learning is needed.
  if (orderDrop_ == 0 && link > heap_.textTop()) {
    curContext_ = topContext_ = link;
  } else {
    Learn();
    // A restart inside Learn sets maskStamp_ to 0; the masks it left behind are cleared before the
    // next symbol.
    if (maskStamp_ == 0) {
      maskStamp_ = 1;
      ClearMasks();
    }
  }
  coder.Normalize();
  return b;
}

template <class Coder>
bool Model::CodeBinary(Coder& coder, int symbol) {
  const uint32_t c = curContext_, s = Single(c);
  // hitState_ still points at the previous symbol's state here.
  highFlagPrev_ = highFlag_[Sym(hitState_)];
  uint16_t& cell = binProb_[Freq(s) - 1][lastHit_ + binRow_[Count(Lower(c)) - 1] + highFlagPrev_ +
                                         2 * highFlag_[Sym(s)] + (runCount_ < 0 ? 32 : 0)];
  const uint32_t p = cell;
  bool hit;
  if constexpr (Coder::kDecoding) {
    hit = coder.GetCount14() < p;
  } else {
    coder.SetTotal14();
    hit = Sym(s) == symbol;
  }
  if (hit) {
    hitState_ = s;
    if (Freq(s) < 128) Freq(s)++;
    cumLow_ = 0;
    cumHigh_ = p;
    // Moves the cell toward the hit by 128 minus about 1/128 of itself: p=0x2000 becomes 0x2040,
    // and a miss takes it to 0x1FC0.
    cell = static_cast<uint16_t>(p + 128 - ((p + 32) >> 7));
    lastHit_ = 1;
    runCount_++;
  } else {
    cumLow_ = p;
    cell = static_cast<uint16_t>(p - ((p + 32) >> 7));
    cumHigh_ = 0x4000;
    // After a miss with cell 0x1FC0, index 7 is read; escInit_ later seeds the escape count when
    // Learn turns a binary context into an array.
    escInit_ = kEscapeInit[cell >> 10];
    maskedCount_ = 1;
    symbolMask_[Sym(s)] = maskStamp_;
    lastHit_ = 0;
    hitState_ = 0;
  }
  return true;
}

template <class Coder>
bool Model::CodeFirst(Coder& coder, int symbol) {
  const uint32_t c = curContext_;
  const uint32_t n = Count(c);
  const uint32_t q0 = States(c);
  const uint32_t t = FreqSum(c);
  uint32_t count = 0;
  if constexpr (Coder::kDecoding) {
    count = coder.GetCount(t);
    if (count >= t) return false;
  } else {
    coder.SetTotal(t);
  }
  uint32_t h = Freq(q0);
  const bool first = Coder::kDecoding ? count < h : Sym(q0) == symbol;
  if (first) {
    cumHigh_ = h;
    // lastHit_ is set when the first state holds over half the total, e.g. h=12 of t=20.
    lastHit_ = 2 * h > t ? 1 : 0;
    runCount_ += lastHit_;
    h += 4;
    hitState_ = q0;
    Freq(q0) = static_cast<uint8_t>(h);
    SetFreqSum(c, FreqSum(c) + 4);
    if (h > kMaxFreq) Halve(c);
    cumLow_ = 0;
    return true;
  }
  if (hitState_ == 0) return false;
  lastHit_ = 0;
  // Cumulative scan over the remaining states; the range is [h - freq, h).
  for (uint32_t i = 1; i < n; i++) {
    const uint32_t q = q0 + 6 * i;
    h += Freq(q);
    const bool found = Coder::kDecoding ? count < h : Sym(q) == symbol;
    if (!found) continue;
    cumHigh_ = h;
    cumLow_ = h - Freq(q);
    hitState_ = q;
    Freq(q) += 4;
    SetFreqSum(c, FreqSum(c) + 4);
    // Swapping one step forward keeps the states roughly sorted by falling frequency.
    if (Freq(q) > Freq(q - 6)) {
      SwapStates(q, q - 6);
      hitState_ = q - 6;
      if (Freq(hitState_) > kMaxFreq) Halve(c);
    }
    return true;
  }
  // On an escape, every symbol in this context is masked with the current stamp; the escape takes
  // [sum of frequencies, FreqSum).
  highFlagPrev_ = highFlag_[Sym(hitState_)];
  cumLow_ = h;
  cumHigh_ = t;
  for (uint32_t i = 0; i < n; i++) symbolMask_[Sym(q0 + 6 * i)] = maskStamp_;
  maskedCount_ = static_cast<int32_t>(n);
  hitState_ = 0;
  // An escape the distribution leaves no room for cannot be coded.
  if (!Coder::kDecoding && cumLow_ >= cumHigh_) return false;
  return true;
}

template <class Coder>
bool Model::CodeMasked(Coder& coder, int symbol) {
  const uint32_t c = curContext_;
  const uint32_t n = Count(c);
  const uint32_t d = n - static_cast<uint32_t>(maskedCount_);
  SeeBucket* b;
  uint32_t e;
  // The 256-symbol root uses a fixed escape count of 1 and a dummy bucket with shift 7, so SEE
  // rows never see it.
  if (n != 256) {
    const uint32_t lowerCount = Count(Lower(c));
    // Column = three bits from the context's statistics plus highFlagPrev_ (0 or 8), so 0 to 15;
    // the row comes from seeRow_ by unmasked count d.
    const int x = (static_cast<int64_t>(d) < static_cast<int64_t>(lowerCount) - static_cast<int64_t>(n) ? 1 : 0) +
                  (FreqSum(c) < 11 * n ? 2 : 0) + (static_cast<uint32_t>(maskedCount_) > d ? 4 : 0) + highFlagPrev_;
    b = &seeTable_[seeRow_[d - 1]][x];
    // The bucket estimate is sum >> shift and is taken out of the sum; with the initial row 0 (sum
    // 80, shift 3) the escape is 10.
    const uint32_t r = b->sum >> b->shift;
    b->sum = static_cast<uint16_t>(b->sum - r);
    e = r != 0 ? r : 1;
  } else {
    b = &seeDummy_;
    e = 1;
  }
  uint32_t picked[256];
  uint32_t h = 0, got = 0;
  const uint32_t states = States(c);
  // Collects the d unmasked states in stored order; finding fewer means the masks and the context
  // disagree.
  for (uint32_t i = 0; got < d && i < n; i++) {
    const uint32_t q = states + 6 * i;
    if (symbolMask_[Sym(q)] == maskStamp_) continue;
    picked[got++] = q;
    h += Freq(q);
  }
  if (got < d) return false;
  const uint32_t t = e + h;
  uint32_t count = 0;
  if constexpr (Coder::kDecoding) {
    count = coder.GetCount(t);
    if (count >= t) return false;
  } else {
    coder.SetTotal(t);
  }
  uint32_t a = 0, found = 0;
  bool hit = false;
  for (uint32_t i = 0; i < got; i++) {
    a += Freq(picked[i]);
    if (Coder::kDecoding ? count < a : Sym(picked[i]) == symbol) {
      found = picked[i];
      hit = true;
      break;
    }
  }
  if (hit) {
    cumHigh_ = a;
    cumLow_ = a - Freq(found);
    // Each hit counts the bucket down; at zero its scale is doubled and shift grows, up to 7.
    if (b->shift < 7 && --b->count == 0) {
      b->sum = static_cast<uint16_t>(2 * b->sum);
      b->count = static_cast<uint8_t>(3 << b->shift);
      b->shift++;
    }
    hitState_ = found;
    Freq(found) += 4;
    SetFreqSum(c, FreqSum(c) + 4);
    if (Freq(found) > kMaxFreq) Halve(c);
    // Bumping the stamp makes every mask stale, so the next symbol starts unmasked.
    maskStamp_++;
    runCount_ = runInit_;
    return true;
  }
  cumLow_ = h;
  cumHigh_ = t;
  for (uint32_t i = 0; i < got; i++) symbolMask_[Sym(picked[i])] = maskStamp_;
  // An escape feeds the total back into the bucket; maskedCount_ becomes n because all of this
  // context's symbols are now masked.
  b->sum = static_cast<uint16_t>(b->sum + t);
  maskedCount_ = static_cast<int32_t>(n);
  return true;
}

// Moves the hit state to the front, halves all frequencies, and drops states that reach zero. It
// may shrink the array or turn the context binary.
void Model::Halve(uint32_t c) {
  const uint32_t n = Count(c);
  const uint32_t first = States(c);
  for (uint32_t s = hitState_; s != first; s -= 6) SwapStates(s, s - 6);
  Freq(first) += 4;
  SetFreqSum(c, FreqSum(c) + 4);
  uint32_t esc = FreqSum(c) - Freq(first);
  // Lower orders round up, so a frequency of 1 stays 1; at the top order (orderDrop_ 0) 7 becomes
  // 3 and 1 becomes 0.
  const uint32_t a = orderDrop_ != 0 ? 1 : 0;
  Freq(first) = static_cast<uint8_t>((Freq(first) + a) >> 1);
  uint32_t sum = Freq(first);
  for (uint32_t i = 1; i < n; i++) {
    uint32_t q = first + 6 * i;
    esc -= Freq(q);
    Freq(q) = static_cast<uint8_t>((Freq(q) + a) >> 1);
    sum += Freq(q);
    if (Freq(q) > Freq(q - 6)) {
      uint8_t moving[6];
      std::memcpy(moving, M(q), 6);
      uint32_t at = q;
      // Insertion step: halving can break the falling order, so the state slides forward past
      // smaller frequencies.
      while (at != first && Freq(at - 6) < moving[1]) {
        std::memcpy(M(at), M(at - 6), 6);
        at -= 6;
      }
      std::memcpy(M(at), moving, 6);
    }
  }
  SetFreqSum(c, sum);
  uint32_t last = first + 6 * (n - 1);
  // Zero frequencies can only sit at the tail once sorted; each dropped state adds 1 to the
  // escape.
  if (Freq(last) == 0) {
    uint32_t z = 0;
    while (z < n && Freq(last - 6 * z) == 0) z++;
    esc += z;
    SetCount(c, n - z);
    // With one state left the array is freed and the state goes to the context's Single slot; its
    // frequency is halved until the escape falls to 1.
    if (n - z == 1) {
      uint8_t s[6];
      std::memcpy(s, M(first), 6);
      do {
        s[1] = static_cast<uint8_t>(s[1] - (s[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      heap_.ReleaseUnits(first, (n + 1) >> 1);
      std::memcpy(M(Single(c)), s, 6);
      hitState_ = Single(c);
      return;
    }
  }
  // The escape part is halved, rounding up, and added to the new sum.
  esc -= esc >> 1;
  SetFreqSum(c, FreqSum(c) + esc);
  const uint32_t count = Count(c);
  // n states need (n+1)>>1 units, e.g. 5 states use 3.
  if (((n + 1) >> 1) != ((count + 1) >> 1)) SetStates(c, heap_.ShrinkStates(first, (n + 1) >> 1, (count + 1) >> 1));
  hitState_ = States(c);
}

void Model::Learn() {
  const uint8_t fsSymbol = Sym(hitState_), fsFreq = Freq(hitState_);
  uint32_t fsLink = Link(hitState_);
  uint32_t p = 0;
  auto restart = [&] {
    Restart();
    maskStamp_ = 0;
    restarts_++;
  };
  const uint32_t l = Lower(curContext_);
  // Adds to the coded symbol's count in the next lower context, if any, while its frequency is
  // below 31.
  if (fsFreq < 31 && l != 0) {
    if (Count(l) != 1) {
      p = States(l);
      while (Sym(p) != fsSymbol) p += 6;
      if (p != States(l) && Freq(p) >= Freq(p - 6)) {
        SwapStates(p, p - 6);
        p -= 6;
      }
      if (Freq(p) < 115) {
        Freq(p) += 2;
        SetFreqSum(l, FreqSum(l) + 2);
      }
    } else {
      p = Single(l);
      if (Freq(p) < 32) Freq(p)++;
    }
  }
  // Coded at the top order without escaping: build or reuse the successor context. If that fails
  // (0), everything restarts.
  if (orderDrop_ == 0) {
    const uint32_t ctx = ExtendContexts(true, p);
    SetLink(hitState_, ctx);
    curContext_ = topContext_ = ctx;
    if (ctx == 0) restart();
    return;
  }
  // The byte is appended to the text area, and succ is the text position just after it. Text
  // reaching unitsBase_ forces a restart.
  heap_.bytes()[heap_.textTop()] = fsSymbol;
  heap_.setTextTop(heap_.textTop() + 1);
  uint32_t succ = heap_.textTop();
  if (heap_.textTop() >= heap_.unitsBase()) return restart();
  // A link at or below textTop_ points into text, not a real context, so contexts are built from
  // it now.
  if (fsLink != 0) {
    if (fsLink <= heap_.textTop()) {
      fsLink = ExtendContexts(false, p);
      if (fsLink == 0) return restart();
    }
    // Once the orders dropped are climbed back, the real successor is used; the appended byte is
    // taken back when top and current differ.
    if (--orderDrop_ == 0) {
      succ = fsLink;
      if (topContext_ != curContext_) heap_.setTextTop(heap_.textTop() - 1);
    }
  } else {
    SetLink(hitState_, succ);
    fsLink = curContext_;
  }
  const uint32_t ns = Count(curContext_);
  // s0 is the current context's total minus its symbol count and the coded state's extra
  // frequency; it scales the new symbol's starting frequency.
  const uint32_t s0 = FreqSum(curContext_) - ns - (fsFreq - 1u);
  for (uint32_t c = topContext_; c != curContext_; c = Lower(c)) {
    const uint32_t k = Count(c);
    if (k != 1) {
      // An even count means the last unit is full, so the array must grow before state k is
      // written.
      if ((k & 1) == 0) {
        const uint32_t grown = heap_.GrowStates(States(c), k / 2);
        if (grown == 0) return restart();
        SetStates(c, grown);
      }
      // Adds 1 to the escape when this context has under half of ns symbols, and 2 more when it
      // has at most a quarter and a low sum.
      SetFreqSum(c, FreqSum(c) + (2 * k < ns ? 1 : 0) + 2 * ((4 * k <= ns && FreqSum(c) <= 8 * k) ? 1 : 0));
    } else {
      // A binary context becomes a one-unit array of two slots; its old state's frequency is
      // doubled up to 120.
      const uint32_t q = heap_.TakeUnits(1);
      if (q == 0) return restart();
      std::memcpy(M(q), M(Single(c)), 6);
      SetStates(c, q);
      Freq(q) = Freq(q) < 30 ? static_cast<uint8_t>(2 * Freq(q)) : 120;
      SetFreqSum(c, Freq(q) + escInit_ + (ns > 3 ? 1 : 0));
    }
    // Example: fsFreq=2, FreqSum 10, s0 20 gives cf=64 and sf=30; 64 < 180, so cf = 1+1+0 = 2 and
    // the sum grows by 3.
    uint32_t cf = 2u * fsFreq * (FreqSum(c) + 6u);
    const uint32_t sf = s0 + FreqSum(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetFreqSum(c, FreqSum(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetFreqSum(c, FreqSum(c) + cf);
    }
    const uint32_t s = States(c) + 6 * k;
    Sym(s) = fsSymbol;
    Freq(s) = static_cast<uint8_t>(cf);
    SetLink(s, succ);
    SetCount(c, k + 1);
  }
  curContext_ = topContext_ = fsLink;
}

// Walks down from curContext_ collecting states whose link is the same text position. It then
// builds one binary context for each, lowest first, chained by Lower, and returns the topmost, or
// 0 on failure.
uint32_t Model::ExtendContexts(bool skip, uint32_t p1) {
  uint32_t c = curContext_;
  const uint32_t up = Link(hitState_);
  const uint8_t sym = Sym(hitState_);
  uint32_t list[64];
  int n = 0;
  uint32_t p = 0;
  bool haveP = false;
  // Without skip, the coded state itself gets a new context; with skip the caller links it. p1 is
  // the lower-context state Learn already found.
  if (!skip) {
    list[n++] = hitState_;
    if (Lower(c) == 0) goto build;
  }
  if (p1 != 0) {
    p = p1;
    c = Lower(c);
    haveP = true;
  }
  // Stops at the first state with a different link, which is where the new chain hangs, or at the
  // root.
  for (;;) {
    if (!haveP) {
      c = Lower(c);
      if (Count(c) == 1) {
        p = Single(c);
      } else {
        p = States(c);
        while (Sym(p) != sym) p += 6;
      }
    }
    haveP = false;
    if (Link(p) != up) {
      c = Link(p);
      break;
    }
    if (n == 64) throw std::logic_error("ppm: context chain longer than the model order");
    list[n++] = p;
    if (Lower(c) == 0) break;
  }
build:
  if (n == 0) return c;
  // The new contexts predict the byte that followed in the text; each state links to the next text
  // position, up+1.
  const uint8_t y = heap_.bytes()[up];
  uint32_t freq;
  if (Count(c) != 1) {
    // A link that is only a text position gives no context to hang the chain on; 0 makes the
    // caller restart.
    if (c <= heap_.textTop()) return 0;
    uint32_t q = States(c);
    while (Sym(q) != y) q += 6;
    const uint32_t cf = Freq(q) - 1u;
    const uint32_t s0 = FreqSum(c) - Count(c) - cf;
    // Sets the starting frequency from the byte's share in c. With cf=9 and s0=6 it is 1 + 35/12 =
    // 3; a small share gives 1 or 2.
    if (2 * cf <= s0) {
      freq = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      if (s0 == 0) throw std::logic_error("ppm: empty escape estimate while extending contexts");
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    freq = Freq(Single(c));
  }
  // Contexts are built from the lowest upward, so each new context's Lower is the one made before
  // it.
  while (n > 0) {
    const uint32_t fresh = heap_.TakeContextUnit();
    if (fresh == 0) return 0;
    SetCount(fresh, 1);
    const uint32_t s = Single(fresh);
    Sym(s) = y;
    Freq(s) = static_cast<uint8_t>(freq);
    SetLink(s, up + 1);
    SetLower(fresh, c);
    SetLink(list[--n], fresh);
    c = fresh;
  }
  return c;
}

// Code is a template defined in this file, so the encoder and decoder versions are instantiated
// here.
template int Model::Code<RangeEncoder>(RangeEncoder&, int);
template int Model::Code<RangeDecoder>(RangeDecoder&, int);

}  // namespace ppm
}  // namespace quvw
