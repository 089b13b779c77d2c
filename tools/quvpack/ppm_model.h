// The PPM context model used by PPM blocks, host side: the unit heap, the model with its binary, first and
// masked contexts, SEE buckets and rescaling, and the carry-less range coder in both directions.
//
// The model is written once and driven by a coder: with the encoder it is told the byte and produces the
// interval that codes it, with the decoder it finds the byte from the coder's count. Both directions run the
// same updates in the same order, which is what keeps an encoder and any decoder of these streams in step
// (including the moment at which the heap runs out and the model restarts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quvw {
namespace ppm {

// One heap of 12-byte units plus a text area growing up from its bottom. References are byte offsets into
// the heap; 0 means none (no unit and no text position can sit at offset 0).
class UnitHeap {
 public:
  static constexpr uint32_t kUnit = 12;
  static constexpr int kClasses = 38;

  // Opens a heap of `mib` MiB. A heap of the same size is kept as it is (content included).
  void Open(uint32_t mib);
  void Close();
  // Lays out an empty heap: text area empty, units area covering the top seven eighths.
  void Reset();

  uint32_t TakeContextUnit();
  uint32_t TakeUnits(uint32_t n);
  uint32_t GrowStates(uint32_t block, uint32_t oldUnits);
  uint32_t ShrinkStates(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void ReleaseUnits(uint32_t block, uint32_t units) { PushFree(block, unitClass_[units - 1]); }

  uint32_t size() const { return heapSize_; }
  uint32_t limit() const { return heapLimit_; }
  uint32_t textTop() const { return textTop_; }
  void setTextTop(uint32_t t) { textTop_ = t; }
  uint32_t unitsBase() const { return unitsBase_; }
  uint32_t lowFree() const { return lowFree_; }
  uint32_t highFree() const { return highFree_; }
  uint8_t* bytes() { return mem_.data(); }
  const uint8_t* bytes() const { return mem_.data(); }

  // Size-class tables and chains, visible for tests.
  uint32_t ClassUnits(int i) const { return classUnits_[i]; }
  int UnitClass(uint32_t units) const { return unitClass_[units - 1]; }
  // Blocks on one free chain, head first.
  std::vector<uint32_t> Chain(int i) const;
  void PushFree(uint32_t block, int cls);
  uint32_t PopFree(int cls);
  void SplitTail(uint32_t block, int oldClass, int newClass);
  void MergeFreeBlocks();

 private:
  uint32_t TakeUnitsSlow(int cls);
  uint32_t Load32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, mem_.data() + at, 4);
    return v;
  }
  void Store32(uint32_t at, uint32_t v) { std::memcpy(mem_.data() + at, &v, 4); }
  uint16_t Load16(uint32_t at) const {
    uint16_t v;
    std::memcpy(&v, mem_.data() + at, 2);
    return v;
  }
  void Store16(uint32_t at, uint16_t v) { std::memcpy(mem_.data() + at, &v, 2); }

  std::vector<uint8_t> mem_;
  uint32_t heapSize_ = 0, heapLimit_ = 0;
  uint32_t textTop_ = 0, unitsBase_ = 0, lowFree_ = 0, highFree_ = 0;
  uint8_t mergeCountdown_ = 0;
  uint32_t freeChains_[kClasses] = {};
  uint8_t classUnits_[kClasses] = {};
  uint8_t unitClass_[128] = {};
};

// Carry-less range encoder. Every step mirrors the decoder: the range is divided by the total (or shifted
// by 14 bits), the interval is cut out, and bytes leave the top of `low` whenever its top byte is settled or
// the range has become too small.
class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}
  void Start() { low_ = 0, range_ = 0xFFFFFFFFu; }
  void SetTotal(uint32_t total) { range_ /= total; }
  void SetTotal14() { range_ >>= 14; }
  void Narrow(uint32_t cumLow, uint32_t cumHigh) {
    low_ += range_ * cumLow;
    range_ *= cumHigh - cumLow;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
        if (range_ >= (1u << 15)) return;
        range_ = (0u - low_) & 0x7FFF;
      }
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  // Writes the four bytes the decoder has already read ahead; after them the stream may go on with
  // anything (a new block header).
  void Flush() {
    for (int i = 0; i < 4; i++) {
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

  static constexpr bool kDecoding = false;

 private:
  std::vector<uint8_t>& out_;
  uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
};

// Carry-less range decoder over a byte source (used by quvpack's own stream checks).
class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* data, size_t size, size_t& pos) : data_(data), size_(size), pos_(pos) {}
  void Start() {
    low_ = 0, code_ = 0, range_ = 0xFFFFFFFFu;
    for (int i = 0; i < 4; i++) code_ = (code_ << 8) | Next();
  }
  uint32_t GetCount(uint32_t total) {
    range_ /= total;
    return (code_ - low_) / range_;
  }
  uint32_t GetCount14() {
    range_ >>= 14;
    return (code_ - low_) / range_;
  }
  void Narrow(uint32_t cumLow, uint32_t cumHigh) {
    low_ += range_ * cumLow;
    range_ *= cumHigh - cumLow;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
        if (range_ >= (1u << 15)) return;
        range_ = (0u - low_) & 0x7FFF;
      }
      code_ = (code_ << 8) | Next();
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  static constexpr bool kDecoding = true;

 private:
  uint32_t Next() { return pos_ < size_ ? data_[pos_++] : (pos_++, 0u); }
  const uint8_t* data_;
  size_t size_;
  size_t& pos_;
  uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFFu;
};

struct SeeBucket {
  uint16_t sum = 0;
  uint8_t shift = 0;
  uint8_t count = 0;
};

class Model {
 public:
  Model();

  // A reset header: opens the heap (kept when its size is unchanged) and starts a fresh model.
  void Start(int order, uint32_t heapMib);
  bool started() const { return curContext_ != 0; }
  int order() const { return orderLimit_; }
  uint32_t heapMib() const { return heap_.size() >> 20; }
  // How often the heap has run out and the model restarted (for tests and statistics).
  uint64_t restarts() const { return restarts_; }

  // Codes `symbol` (the encoder) or finds the next byte (the decoder, `symbol` ignored). Returns the byte,
  // or -1 when the coded data is inconsistent (decoder) or cannot be coded (encoder: never on a sound
  // model).
  template <class Coder>
  int Code(Coder& coder, int symbol);

  const UnitHeap& heap() const { return heap_; }

 private:
  // Record access: contexts are 12 bytes (stateCount, freqSum or the single state, states, lowerContext),
  // states 6 bytes (symbol, freq, link).
  uint8_t* M(uint32_t at) { return heap_.bytes() + at; }
  uint16_t Count(uint32_t c) { return L16(c); }
  void SetCount(uint32_t c, uint32_t v) { S16(c, static_cast<uint16_t>(v)); }
  uint16_t FreqSum(uint32_t c) { return L16(c + 2); }
  void SetFreqSum(uint32_t c, uint32_t v) { S16(c + 2, static_cast<uint16_t>(v)); }
  uint32_t States(uint32_t c) { return L32(c + 4); }
  void SetStates(uint32_t c, uint32_t v) { S32(c + 4, v); }
  uint32_t Lower(uint32_t c) { return L32(c + 8); }
  void SetLower(uint32_t c, uint32_t v) { S32(c + 8, v); }
  static uint32_t Single(uint32_t c) { return c + 2; }
  uint8_t& Sym(uint32_t s) { return *M(s); }
  uint8_t& Freq(uint32_t s) { return *M(s + 1); }
  uint32_t Link(uint32_t s) { return L32(s + 2); }
  void SetLink(uint32_t s, uint32_t v) { S32(s + 2, v); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, M(a), 6);
    std::memcpy(M(a), M(b), 6);
    std::memcpy(M(b), t, 6);
  }
  uint32_t L32(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, M(at), 4);
    return v;
  }
  void S32(uint32_t at, uint32_t v) { std::memcpy(M(at), &v, 4); }
  uint16_t L16(uint32_t at) {
    uint16_t v;
    std::memcpy(&v, M(at), 2);
    return v;
  }
  void S16(uint32_t at, uint16_t v) { std::memcpy(M(at), &v, 2); }
  bool IsContext(uint32_t ref) const { return ref > heap_.textTop() && ref <= heap_.limit(); }

  void Restart();
  void ClearMasks() { std::memset(symbolMask_, 0, sizeof symbolMask_); }
  template <class Coder>
  bool CodeBinary(Coder& coder, int symbol);
  template <class Coder>
  bool CodeFirst(Coder& coder, int symbol);
  template <class Coder>
  bool CodeMasked(Coder& coder, int symbol);
  void Halve(uint32_t c);
  void Learn();
  uint32_t ExtendContexts(bool skip, uint32_t p1);

  UnitHeap heap_;
  uint32_t curContext_ = 0, topContext_ = 0, hitState_ = 0;
  int32_t maskedCount_ = 0, escInit_ = 0, orderDrop_ = 0, orderLimit_ = 0, runCount_ = 0, runInit_ = 0;
  uint8_t symbolMask_[256] = {};
  uint8_t maskStamp_ = 0;
  uint8_t lastHit_ = 0, highFlagPrev_ = 0;
  uint16_t binProb_[128][64] = {};
  SeeBucket seeTable_[25][16];
  SeeBucket seeDummy_;
  uint8_t seeRow_[256] = {}, binRow_[256] = {}, highFlag_[256] = {};
  uint32_t cumLow_ = 0, cumHigh_ = 0;
  uint64_t restarts_ = 0;
};

// Order field of a block header for a model order: orders 2 to 16, and above that 19, 22, ... 64.
bool OrderCode(int order, uint8_t& code);

}  // namespace ppm
}  // namespace quvw
