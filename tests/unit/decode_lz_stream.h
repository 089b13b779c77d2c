// A small writer of LZ streams for tests: table blocks, every symbol class and the end-of-block codes,
// with the bytes the stream stands for kept beside it. It follows the bit layout the decoder reads and
// shares no code with the decoder.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace lztest {

using Bytes = std::vector<uint8_t>;

constexpr int kMain = 299, kDist = 60, kLow = 17, kRep = 28, kPre = 20, kAll = 404;

class BitWriter {
 public:
  void Put(uint32_t value, int n) {  // n bits, most significant first
    for (int i = n - 1; i >= 0; i--) {
      if (used_ == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  void Align() { used_ = 0; }
  Bytes bytes;

 private:
  int used_ = 0;
};

// Canonical codes the way the decoder assigns them: by length, then by symbol value.
struct Code {
  std::vector<uint32_t> code;
  std::vector<int> length;
  explicit Code(const std::vector<int>& lengths = {}) { Set(lengths); }
  void Set(const std::vector<int>& lengths) {
    length = lengths;
    code.assign(lengths.size(), 0);
    uint32_t count[16] = {};
    for (int l : lengths) count[l & 15]++;
    count[0] = 0;
    uint32_t start[16] = {};
    uint32_t sum = 0;  // codes of length < k, left-aligned to 16 bits
    for (int k = 1; k < 16; k++) {
      start[k] = sum >> (16 - k);
      sum += count[k] << (16 - k);
    }
    for (size_t i = 0; i < lengths.size(); i++)
      if (lengths[i] != 0) code[i] = start[lengths[i]]++;
  }
  void Write(BitWriter& w, int symbol) const {
    if (length.at(symbol) == 0) throw std::logic_error("symbol without a code");
    w.Put(code[symbol], length[symbol]);
  }
};

inline const int kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline const int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline const int kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline const int kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

inline int DistBits(int slot) {
  if (slot < 4) return 0;
  if (slot < 34) return (slot - 4) / 2 + 1;
  if (slot < 48) return 16;
  return 18;
}
inline uint32_t DistBase(int slot) {
  uint32_t base = 0;
  for (int i = 0; i < slot; i++) base += 1u << DistBits(i);
  return base;
}

// Default code lengths: every symbol of every table has a code.
inline std::vector<int> FlatLengths() {
  std::vector<int> l;
  l.insert(l.end(), kMain, 9);
  l.insert(l.end(), kDist, 6);
  l.insert(l.end(), kLow, 5);
  l.insert(l.end(), kRep, 5);
  return l;
}

class StreamWriter {
 public:
  // A table block at the next byte. keepOld codes the lengths as deltas to the previous block's; runs uses
  // the run codes 16-19 wherever three or more lengths repeat.
  void Tables(const std::vector<int>& lengths, bool keepOld = false, bool runs = false) {
    bits.Align();
    bits.Put(0, 1);  // an LZ block
    bits.Put(keepOld ? 1 : 0, 1);
    if (!keepOld) old_.assign(kAll, 0);
    std::vector<int> pre(kPre, 5);
    for (int v : pre) bits.Put(static_cast<uint32_t>(v), 4);
    Code preCode(pre);
    for (int i = 0; i < kAll;) {
      if (runs && i > 0) {
        int run = 0;
        while (i + run < kAll && lengths[i + run] == lengths[i - 1] && run < 138) run++;
        if (run >= 3) {
          bool zero = lengths[i - 1] == 0;
          if (run <= 10) {
            preCode.Write(bits, zero ? 18 : 16);
            bits.Put(run - 3, 3);
          } else {
            preCode.Write(bits, zero ? 19 : 17);
            bits.Put(run - 11, 7);
          }
          i += run;
          continue;
        }
      }
      preCode.Write(bits, (lengths[i] - old_[i]) & 15);
      i++;
    }
    old_ = lengths;
    main_.Set({lengths.begin(), lengths.begin() + kMain});
    dist_.Set({lengths.begin() + kMain, lengths.begin() + kMain + kDist});
    low_.Set({lengths.begin() + kMain + kDist, lengths.begin() + kMain + kDist + kLow});
    rep_.Set({lengths.begin() + kMain + kDist + kLow, lengths.end()});
    lowRepeat_ = 0;
    prevLow_ = 0;
  }

  void Literal(uint8_t b) {
    main_.Write(bits, b);
    out.push_back(b);
  }
  void Literals(const Bytes& data) {
    for (uint8_t b : data) Literal(b);
  }
  // A new match of `length` output bytes; the writer takes the length adjustment for long distances into
  // account. lowRepeat writes low-distance symbol 16 (the low bits must equal the previous ones).
  void Match(int length, uint32_t distance, bool lowRepeat = false) {
    int adjusted = length - 3 - (distance >= 0x2000) - (distance >= 0x40000);
    int slot = LengthSlot(adjusted);
    main_.Write(bits, 271 + slot);
    if (kLengthBits[slot]) bits.Put(adjusted - kLengthBase[slot], kLengthBits[slot]);
    uint32_t d = distance - 1;
    int dslot = 59;
    while (DistBase(dslot) > d) dslot--;
    dist_.Write(bits, dslot);
    uint32_t extra = d - DistBase(dslot);
    int e = DistBits(dslot);
    if (e > 0) {
      if (dslot <= 9) {
        bits.Put(extra, e);
      } else {
        if (e > 4) bits.Put(extra >> 4, e - 4);
        uint32_t low = extra & 15;
        if (lowRepeat_ > 0) {
          if (low != prevLow_) throw std::logic_error("low bits differ during a low-distance repeat");
          lowRepeat_--;
        } else if (lowRepeat) {
          if (low != prevLow_) throw std::logic_error("low bits differ from the previous ones");
          low_.Write(bits, 16);
          lowRepeat_ = 15;
        } else {
          low_.Write(bits, static_cast<int>(low));
          prevLow_ = low;
        }
      }
    }
    Push(distance);
    last_ = {length, distance};
    Copy(length, distance);
  }
  // A match at the k-th previous distance (0 = newest).
  void Repeat(int k, int length) {
    uint32_t distance = old_dist_[k];
    for (int i = k; i > 0; i--) old_dist_[i] = old_dist_[i - 1];
    old_dist_[0] = distance;
    main_.Write(bits, 259 + k);
    int adjusted = length - 2;
    int slot = LengthSlot(adjusted);
    rep_.Write(bits, slot);
    if (kLengthBits[slot]) bits.Put(adjusted - kLengthBase[slot], kLengthBits[slot]);
    last_ = {length, distance};
    Copy(length, distance);
  }
  void Short(uint32_t distance) {  // 1..256, length 2
    int slot = 7;
    while (kShortBase[slot] > static_cast<int>(distance - 1)) slot--;
    main_.Write(bits, 263 + slot);
    bits.Put(distance - 1 - kShortBase[slot], kShortBits[slot]);
    Push(distance);
    last_ = {2, distance};
    Copy(2, distance);
  }
  void Last() {  // symbol 258
    main_.Write(bits, 258);
    if (last_.first != 0) Copy(last_.first, last_.second);
  }
  // Symbol 256 followed by new tables (write them next) ...
  void NewTablesFollow() {
    main_.Write(bits, 256);
    bits.Put(1, 1);
  }
  // ... or by the end of the entry; nextNeedsTables tells a following solid entry to expect a table block.
  void EndEntry(bool nextNeedsTables = true) {
    main_.Write(bits, 256);
    bits.Put(0, 1);
    bits.Put(nextNeedsTables ? 1 : 0, 1);
  }
  // Starts the next entry of a solid stream: new bytes, while the history continues.
  Bytes TakeStream() {
    Bytes s = bits.bytes;
    bits = BitWriter();
    return s;
  }

  BitWriter bits;
  Bytes out;  // what the stream decodes to (all entries so far)

 private:
  static int LengthSlot(int value) {
    if (value < 0 || value > 255) throw std::logic_error("length out of range");
    int slot = 27;
    while (kLengthBase[slot] > value) slot--;
    return slot;
  }
  void Push(uint32_t distance) {
    for (int i = 3; i > 0; i--) old_dist_[i] = old_dist_[i - 1];
    old_dist_[0] = distance;
  }
  // Bytes before the start of the output read as zeros, as from a fresh window; so does distance 0 (a
  // repeat before any match) in the window's first lap.
  void Copy(int length, uint32_t distance) {
    for (int i = 0; i < length; i++) {
      int64_t from = static_cast<int64_t>(out.size()) - distance;
      uint8_t b = from >= 0 && distance != 0 ? out[static_cast<size_t>(from)] : 0;
      out.push_back(b);
    }
  }

  std::vector<int> old_ = std::vector<int>(kAll, 0);
  Code main_, dist_, low_, rep_;
  uint32_t old_dist_[4] = {};
  std::pair<int, uint32_t> last_{0, 0};
  uint32_t lowRepeat_ = 0, prevLow_ = 0;
};

}  // namespace lztest
