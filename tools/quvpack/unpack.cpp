#include "tools/quvpack/unpack.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/quvpack/ppm_model.h"
#include "tools/quvpack/ppm_packer.h"

namespace quvw {

namespace {

// The alphabets. The code lengths of the first four are sent together, coded with the pre-table.
constexpr uint32_t kMainSymbols = 299, kDistanceSymbols = 60, kLowDistanceSymbols = 17, kRepeatLengthSymbols = 28;
constexpr uint32_t kPreSymbols = 20;
constexpr uint32_t kTableLengths = kMainSymbols + kDistanceSymbols + kLowDistanceSymbols + kRepeatLengthSymbols;
static_assert(kTableLengths == 404, "the table block codes 404 lengths");

// Main-table symbols above the literals.
enum : uint32_t {
  kEndOfBlock = 256,
  kFilterRecord = 257,
  kRepeatLastMatch = 258,
  kOldDistance = 259,     // 259-262: one of the four previous distances
  kShortDistance = 263,   // 263-270: a two-byte match at a short distance
  kNewMatch = 271         // 271-298: the length slot of a new match
};
// Low-distance symbol that repeats the previous low four bits for this and the next 15 long distances.
constexpr uint32_t kLowDistanceRepeat = 16;
constexpr uint32_t kLowDistanceRepeats = 15;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 without extra bits, two for each of 1 to 15 bits, 14 with 16 bits and 12 with 18; each
// base is the previous one plus the range of the previous slot, so the last slot ends at the 4 MiB window.
struct DistanceSlots {
  uint32_t base[kDistanceSymbols];
  uint8_t bits[kDistanceSymbols];
  DistanceSlots() {
    for (uint32_t i = 0; i < kDistanceSymbols; i++)
      bits[i] = static_cast<uint8_t>(i < 4 ? 0 : i < 34 ? (i - 4) / 2 + 1 : i < 48 ? 16 : 18);
    base[0] = 0;
    for (uint32_t i = 1; i < kDistanceSymbols; i++) base[i] = base[i - 1] + (1u << bits[i - 1]);
  }
};
const DistanceSlots kDistance;

// Distances from which a new match is one byte longer, and one more, than its length slot says.
constexpr uint32_t kLongerFrom = 0x2000, kLongerStillFrom = 0x40000;

// The packed bytes as bits, most significant first. Bytes past the end read as zero; a stream that needed
// them is caught by `Overrun`.
class BitInput {
 public:
  BitInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Peek16() const {
    const uint32_t three = Byte(pos_) << 16 | Byte(pos_ + 1) << 8 | Byte(pos_ + 2);
    return (three >> (8 - bit_)) & 0xFFFF;
  }
  void Skip(unsigned n) {
    pos_ += (bit_ + n) >> 3;
    bit_ = (bit_ + n) & 7;
  }
  uint32_t Read(unsigned n) {  // 1 to 16 bits
    const uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  void Align() { Skip((8 - bit_) & 7); }
  bool Overrun() const { return pos_ > size_; }
  // The byte position, shared with the PPM range decoder, which takes whole bytes (at a byte boundary).
  size_t& pos() { return pos_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint32_t Byte(size_t at) const { return at < size_ ? data_[at] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  unsigned bit_ = 0;
};

// A canonical Huffman table: for each code length the left-aligned 16-bit bound of all codes up to that
// length, and the symbols ordered by length and value.
class HuffTable {
 public:
  void Build(const uint8_t* lengths, uint32_t count) {
    uint32_t perLength[16] = {};
    for (uint32_t i = 0; i < count; i++) perLength[lengths[i] & 15]++;
    perLength[0] = 0;
    symbols_.assign(count, 0);
    uint32_t n = 0;
    limits_[0] = first_[0] = 0;
    for (int k = 1; k < 16; k++) {
      n = 2 * (n + perLength[k]);
      limits_[k] = std::min<uint32_t>(n << (15 - k), 0xFFFF);
      first_[k] = first_[k - 1] + perLength[k - 1];
    }
    uint32_t next[16];
    std::memcpy(next, first_, sizeof next);
    for (uint32_t i = 0; i < count; i++)
      if (lengths[i] & 15) symbols_[next[lengths[i] & 15]++] = i;
  }
  uint32_t Decode(BitInput& in) const {
    const uint32_t v = in.Peek16() & 0xFFFE;
    int k = 1;
    while (k < 15 && v >= limits_[k]) k++;
    in.Skip(static_cast<unsigned>(k));
    uint32_t index = first_[k] + ((v - limits_[k - 1]) >> (16 - k));
    if (index >= symbols_.size()) index = 0;
    return symbols_[index];
  }

 private:
  uint32_t limits_[16] = {}, first_[16] = {};
  std::vector<uint32_t> symbols_;
};

class Unpacker {
 public:
  Unpacker(const uint8_t* data, size_t size, size_t unpSize, std::vector<uint8_t>& out)
      : in_(data, size), unpSize_(unpSize), out_(out) {}

  bool Run(std::string& why) {
    out_.clear();
    bool ok = ReadTables();
    bool end = false;
    while (ok && !end) {
      ok = ppm_ ? PpmStep(end) : LzStep(end);
      if (ok && in_.Overrun()) ok = Fail("the packed data ends early");
      // A damaged stream could go on producing bytes; a few more than a match holds are already wrong.
      if (ok && out_.size() > unpSize_ + 300) ok = Fail("more data than the header says");
    }
    if (ok && out_.size() != unpSize_)
      ok = Fail(std::to_string(out_.size()) + " bytes where the header says " + std::to_string(unpSize_));
    if (!ok) why = why_;
    return ok;
  }

 private:
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }

  // A block header: PPM when its first bit is set, else the code lengths of an LZ block.
  bool ReadTables() {
    in_.Align();
    const uint32_t b = in_.Peek16();
    if (b & 0x8000) return ReadPpmHeader();
    ppm_ = false;
    prevLowDistance_ = 0;
    lowDistanceRepeat_ = 0;
    if (!(b & 0x4000)) std::memset(oldLengths_, 0, sizeof oldLengths_);  // no delta base
    in_.Skip(2);
    uint8_t pre[kPreSymbols] = {};
    for (uint32_t i = 0; i < kPreSymbols;) {
      const uint32_t length = in_.Read(4);
      if (length != 15) {
        pre[i++] = static_cast<uint8_t>(length);
        continue;
      }
      const uint32_t zeros = in_.Read(4);
      if (zeros == 0) {
        pre[i++] = 15;
        continue;
      }
      for (uint32_t k = 0; k < zeros + 2 && i < kPreSymbols; k++) pre[i++] = 0;
    }
    preTable_.Build(pre, kPreSymbols);
    uint8_t lengths[kTableLengths];
    for (uint32_t i = 0; i < kTableLengths;) {
      if (in_.Overrun()) return Fail("the packed data ends early");
      const uint32_t s = preTable_.Decode(in_);
      if (s < 16) {
        lengths[i] = static_cast<uint8_t>((s + oldLengths_[i]) & 15);
        i++;
      } else if (s < 18) {
        // Repeats of the length before; at the first position there is none, which no sound stream does.
        if (i == 0) return Fail("a code table is damaged");
        const uint32_t n = s == 16 ? 3 + in_.Read(3) : 11 + in_.Read(7);
        for (uint32_t k = 0; k < n && i < kTableLengths; k++, i++) lengths[i] = lengths[i - 1];
      } else {
        const uint32_t n = s == 18 ? 3 + in_.Read(3) : 11 + in_.Read(7);
        for (uint32_t k = 0; k < n && i < kTableLengths; k++) lengths[i++] = 0;
      }
    }
    if (in_.Overrun()) return Fail("the packed data ends early");
    const uint8_t* l = lengths;
    main_.Build(l, kMainSymbols);
    distance_.Build(l += kMainSymbols, kDistanceSymbols);
    lowDistance_.Build(l += kDistanceSymbols, kLowDistanceSymbols);
    repeatLength_.Build(l += kLowDistanceSymbols, kRepeatLengthSymbols);
    std::memcpy(oldLengths_, lengths, sizeof oldLengths_);
    return true;
  }

  // A PPM block header: flags (0x20 a new model of order and memory, 0x40 a new escape byte), then the
  // range decoder starts on the bytes that follow.
  bool ReadPpmHeader() {
    size_t& pos = in_.pos();
    auto next = [&]() { return pos < in_.size() ? in_.data()[pos++] : (pos++, uint8_t{0}); };
    const uint8_t flags = next();
    uint32_t mib = 0;
    if (flags & 0x20)
      mib = next() + 1u;
    else if (!model_ || !model_->started())
      return Fail("a PPM block continues a model that was never started");
    if (flags & 0x40) escape_ = next();
    coder_ = std::make_unique<ppm::RangeDecoder>(in_.data(), in_.size(), pos);
    coder_->Start();
    if (flags & 0x20) {
      int order = (flags & 0x1F) + 1;
      if (order > 16) order = 16 + (order - 16) * 3;
      if (order == 1) return Fail("a PPM block of order 1");
      if (!model_) model_ = std::make_unique<ppm::Model>();
      model_->Start(order, mib);
    }
    ppm_ = true;
    return true;
  }

  bool CopyMatch(uint32_t length, uint32_t distance) {
    if (distance == 0 || distance > out_.size()) return Fail("a match reaches before the start of the data");
    for (uint32_t i = 0; i < length; i++) out_.push_back(out_[out_.size() - distance]);
    return true;
  }

  void PushDistance(uint32_t distance) {
    std::memmove(oldDistance_ + 1, oldDistance_, 3 * sizeof oldDistance_[0]);
    oldDistance_[0] = distance;
  }

  bool LzStep(bool& end) {
    const uint32_t s = main_.Decode(in_);
    if (s < 256) {
      out_.push_back(static_cast<uint8_t>(s));
      return true;
    }
    if (s >= kNewMatch) {
      const uint32_t slot = s - kNewMatch;
      uint32_t length = kLengthBase[slot] + 3u + (kLengthBits[slot] ? in_.Read(kLengthBits[slot]) : 0);
      const uint32_t d = distance_.Decode(in_);
      uint32_t distance = kDistance.base[d] + 1;
      const unsigned bits = kDistance.bits[d];
      if (bits > 0 && d <= 9) {
        distance += in_.Read(bits);
      } else if (bits > 0) {
        // Long distances: the upper bits as they are, the low four through the low-distance table.
        if (bits > 4) distance += in_.Read(bits - 4) << 4;
        if (lowDistanceRepeat_ > 0) {
          lowDistanceRepeat_--;
          distance += prevLowDistance_;
        } else {
          const uint32_t low = lowDistance_.Decode(in_);
          if (low == kLowDistanceRepeat) {
            lowDistanceRepeat_ = kLowDistanceRepeats;
            distance += prevLowDistance_;
          } else {
            distance += low;
            prevLowDistance_ = low;
          }
        }
      }
      if (distance >= kLongerFrom) length++;
      if (distance >= kLongerStillFrom) length++;
      PushDistance(distance);
      lastDistance_ = distance;
      lastLength_ = length;
      return CopyMatch(length, distance);
    }
    if (s == kEndOfBlock) {
      // Bit 15 set: new tables follow within the entry. Otherwise the entry ends (bit 14 is for a solid
      // successor, which an entry unpacked on its own does not have).
      const uint32_t b = in_.Peek16();
      if (b & 0x8000) {
        in_.Skip(1);
        return ReadTables();
      }
      in_.Skip(2);
      end = true;
      return true;
    }
    if (s == kFilterRecord) return Fail("a filter record (filters are not run here)");
    if (s == kRepeatLastMatch) return lastLength_ == 0 || CopyMatch(lastLength_, lastDistance_);
    if (s < kShortDistance) {
      const uint32_t k = s - kOldDistance;
      const uint32_t distance = oldDistance_[k];
      std::memmove(oldDistance_ + 1, oldDistance_, k * sizeof oldDistance_[0]);
      oldDistance_[0] = distance;
      const uint32_t slot = repeatLength_.Decode(in_);
      const uint32_t length = kLengthBase[slot] + 2u + (kLengthBits[slot] ? in_.Read(kLengthBits[slot]) : 0);
      lastDistance_ = distance;
      lastLength_ = length;
      return CopyMatch(length, distance);
    }
    const uint32_t k = s - kShortDistance;
    const uint32_t distance = kShortBase[k] + 1u + in_.Read(kShortBits[k]);
    PushDistance(distance);
    lastDistance_ = distance;
    lastLength_ = 2;
    return CopyMatch(2, distance);
  }

  // One decoded byte of a PPM block; the escape byte introduces a code (PpmEscapeCode).
  bool PpmStep(bool& end) {
    auto next = [&]() { return model_->Code(*coder_, 0); };
    const int c = next();
    if (c < 0) return Fail("the PPM data is damaged");
    if (c != escape_) {
      out_.push_back(static_cast<uint8_t>(c));
      return true;
    }
    const int e = next();
    switch (e) {
      case kPpmNewBlock:
        return ReadTables();
      case kPpmEndOfEntry:
      case -1:
        end = true;
        return true;
      case kPpmFilter:
        return Fail("a filter record (filters are not run here)");
      case kPpmLongMatch: {
        int b[4];
        for (int& x : b)
          if ((x = next()) < 0) return Fail("the PPM data is damaged");
        return CopyMatch(static_cast<uint32_t>(b[3]) + 32, static_cast<uint32_t>(b[0] << 16 | b[1] << 8 | b[2]) + 2);
      }
      case kPpmRun: {
        const int b = next();
        if (b < 0) return Fail("the PPM data is damaged");
        return CopyMatch(static_cast<uint32_t>(b) + 4, 1);
      }
      default:  // kPpmLiteral and the codes without a meaning: the escape byte itself
        out_.push_back(static_cast<uint8_t>(escape_));
        return true;
    }
  }

  BitInput in_;
  const size_t unpSize_;
  std::vector<uint8_t>& out_;
  std::string why_;
  bool ppm_ = false;
  HuffTable main_, distance_, lowDistance_, repeatLength_, preTable_;
  uint8_t oldLengths_[kTableLengths] = {};
  uint32_t oldDistance_[4] = {};
  uint32_t lastDistance_ = 0, lastLength_ = 0;
  uint32_t prevLowDistance_ = 0, lowDistanceRepeat_ = 0;
  std::unique_ptr<ppm::Model> model_;
  std::unique_ptr<ppm::RangeDecoder> coder_;
  int escape_ = 2;
};

}  // namespace

bool UnpackEntry(const uint8_t* packed, size_t size, size_t unpSize, std::vector<uint8_t>& out, std::string& why) {
  return Unpacker(packed, size, unpSize, out).Run(why);
}

}  // namespace quvw
