// quvpack's PPM coder: the unit heap, block headers, the escape protocol and round trips through a small
// stream decoder written here (headers, escapes, matches and records; the model runs in its decoding
// direction with the range decoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/quvpack/ppm_mixed.h"
#include "tools/quvpack/ppm_model.h"
#include "tools/quvpack/ppm_packer.h"

namespace {

using quvw::PpmOptions;
using quvw::PpmPacker;
using quvw::PpmRecordAt;
using quvw::PpmStreamEncoder;
using Bytes = std::vector<uint8_t>;

// ---- A decoder for the coded entries -----------------------------------------------------------------------

// Canonical Huffman decoding as the LZ decoder does it: left-aligned 16-bit limits per code length.
struct HuffTable {
  // limits[k] is the left-aligned 16-bit bound just past the last code of length k, and
  // firstIndex[k] is where symbols of length k begin in symbols. symbols holds the symbol numbers
  // sorted by code length, then by number.
  uint32_t limits[16] = {}, firstIndex[16] = {};
  std::vector<uint32_t> symbols;
  // Length 0 marks an unused symbol and is not counted. Only the low four bits of each length are
  // used, so real lengths run from 1 to 15.
  void Build(const uint8_t* lengths, size_t count) {
    uint32_t c[16] = {};
    for (size_t i = 0; i < count; i++) c[lengths[i] & 15]++;
    c[0] = 0;
    symbols.assign(count, 0);
    uint32_t n = 0;
    // After step k, n is twice the sum of the first code of length k and the count of length k,
    // which is the first code of length k+1. For lengths {1,2,2}: k=1 gives n=2 and limit 0x8000;
    // k=2 gives n=8 and 0x10000, clamped to 0xFFFF, so codes below 0x8000 are one bit long.
    for (int k = 1; k < 16; k++) {
      n = 2 * (n + c[k]);
      limits[k] = std::min<uint32_t>(n << (15 - k), 0xFFFF);
      // Because c[0] was cleared, firstIndex[1] is 0 and each later start equals the number of
      // symbols with shorter codes.
      firstIndex[k] = firstIndex[k - 1] + c[k - 1];
    }
    // next hands out slots for each length in rising symbol order, which is the canonical order of
    // codes of equal length.
    uint32_t next[16];
    std::copy(firstIndex, firstIndex + 16, next);
    for (size_t i = 0; i < count; i++)
      if (lengths[i] & 15) symbols[next[lengths[i] & 15]++] = static_cast<uint32_t>(i);
  }
};

// Reads bits most significant first. Bytes past the end read as zero, so a read never leaves data,
// but a damaged stream can keep decoding zeros; callers compare bytePos with the size.
struct BitInput {
  const Bytes& data;
  size_t bytePos;
  // Bits of data[bytePos] already consumed, 0 to 7.
  int bitPos = 0;
  uint32_t Byte(size_t i) const { return i < data.size() ? data[i] : 0; }
  uint32_t Peek16() const {
    // Joins three bytes and shifts out the consumed bits, leaving the next 16. With bitPos 3 the
    // shift is 5, and the result holds bits 3 to 18 of the three bytes.
    return ((Byte(bytePos) << 16 | Byte(bytePos + 1) << 8 | Byte(bytePos + 2)) >> (8 - bitPos)) & 0xFFFF;
  }
  void Skip(int n) {
    bytePos += (bitPos + n) >> 3;
    bitPos = (bitPos + n) & 7;
  }
  // n must be 1 to 16; the top n of the peeked bits are returned.
  uint32_t Get(int n) {
    uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  // Moves to the next byte boundary, and does nothing when already on one.
  void Align() { Skip((8 - bitPos) & 7); }
  // Finds the shortest length k whose limit lies above the peeked bits. Clearing the lowest bit
  // keeps v below a clamped 0xFFFF limit. With the {1,2,2} table, v=0xC000 passes 0x8000 and stops
  // at k=2, giving index 1 + (0x4000 >> 14) = 2.
  uint32_t Decode(const HuffTable& t) {
    const uint32_t v = Peek16() & 0xFFFE;
    int k = 1;
    while (k < 15 && v >= t.limits[k]) k++;
    Skip(k);
    // limits[0] is zero, so one-bit codes take their offset from zero.
    size_t index = t.firstIndex[k] + ((v - t.limits[k - 1]) >> (16 - k));
    // An index past the table maps to slot 0 instead of reading out of range.
    if (index >= t.symbols.size()) index = 0;
    return t.symbols[index];
  }
};

// The result of one Decode. data holds whatever this entry produced, also when decoding stopped
// with an error.
struct DecodedEntry {
  Bytes data;
  std::vector<std::pair<size_t, Bytes>> records;  // (offset in the entry, record bytes after the escape)
  std::vector<uint8_t> headers;                   // first byte of every block header met
  bool ok = false;
  std::string error;
};

// Keeps the state that solid entries share between Decode calls: the output window, the escape
// byte, the model, and the LZ length table with its continuation flag.
class StreamDecoder {
 public:
  // Decodes one entry's packed bytes; with `solid` the window, escape byte and model carry over.
  DecodedEntry Decode(const Bytes& packed, bool solid) {
    DecodedEntry r;
    // A non-solid entry starts from an empty window, escape byte 2 and zero previous lengths. The
    // model is restarted only by a PPM header with the reset bit.
    if (!solid) {
      window_.clear();
      escape_ = 2;
      tablesRead_ = false;
      std::fill(oldLengths_, oldLengths_ + 404, 0);
    }
    // In a solid run the window still holds earlier entries, which matches may copy from. This
    // entry's output is what lies past entryStart.
    const size_t entryStart = window_.size();
    size_t pos = 0;
    // Returns the partial result, with the reason and the packed position reached.
    auto fail = [&](const std::string& why) {
      r.error = why + " at packed byte " + std::to_string(pos);
      r.data.assign(window_.begin() + static_cast<long>(entryStart), window_.end());
      return r;
    };
    // When the previous entry's last LZ block did not ask for a new block header, a solid entry
    // would carry on inside that LZ block, which this decoder does not decode.
    if (solid && tablesRead_) return fail("the entry would continue the previous entry's block");
    tablesRead_ = false;
    for (;;) {
      // Block header.
      if (pos >= packed.size()) return fail("missing block header");
      r.headers.push_back(packed[pos]);
      if (!(packed[pos] & 0x80)) {
        // An LZ block; this decoder knows literal-only blocks.
        BitInput in{packed, pos};
        // When the second header bit is set, the previous lengths stay as the base for the deltas
        // below; when clear, the base is zeros. Both header bits are then skipped.
        if (!(in.Peek16() & 0x4000)) std::fill(oldLengths_, oldLengths_ + 404, 0);
        in.Skip(2);
        uint8_t pre[20] = {};
        // Twenty 4-bit lengths for the pre-table. A 15 is an escape: a following 0 means a real
        // length of 15, and any other z means z+2 zero lengths, so 15 then 3 gives five zeros.
        for (int i = 0; i < 20;) {
          const uint32_t l = in.Get(4);
          if (l != 15) {
            pre[i++] = static_cast<uint8_t>(l);
            continue;
          }
          const uint32_t z = in.Get(4);
          if (z == 0) {
            pre[i++] = 15;
          } else {
            for (uint32_t k = 0; k < z + 2 && i < 20; k++) pre[i++] = 0;
          }
        }
        HuffTable preTable;
        preTable.Build(pre, 20);
        uint8_t lengths[404] = {};
        // 404 lengths are coded with the pre-table. Symbols 0-15 add to the previous table's
        // length modulo 16; 16 and 17 repeat the last length 3-10 or 11-138 times; 18 and 19 write
        // that many zeros. Symbol 18 with extra bits 101 gives 8 zeros.
        for (int i = 0; i < 404;) {
          const uint32_t sym = in.Decode(preTable);
          if (sym < 16) {
            lengths[i] = static_cast<uint8_t>((sym + oldLengths_[i]) & 15);
            i++;
          } else if (sym >= 18) {
            const uint32_t n = sym == 18 ? 3 + in.Get(3) : 11 + in.Get(7);
            for (uint32_t k = 0; k < n && i < 404; k++) lengths[i++] = 0;
          } else {
            // A repeat needs an earlier length in this table.
            if (i == 0) return fail("repeat at the first length");
            const uint32_t n = sym == 16 ? 3 + in.Get(3) : 11 + in.Get(7);
            for (uint32_t k = 0; k < n && i < 404; k++, i++) lengths[i] = lengths[i - 1];
          }
        }
        // Kept as the delta base for a later LZ block that keeps the old table.
        std::copy(lengths, lengths + 404, oldLengths_);
        tablesRead_ = true;
        HuffTable main;
        // Only the first 299 lengths form the table used here. The rest are still read so the
        // delta base and the bit position stay in step.
        main.Build(lengths, 299);
        for (;;) {
          // The reader pads with zeros, so this check stops a block whose end symbol never comes.
          if (in.bytePos > packed.size()) return fail("read past the packed data");
          const uint32_t sym = in.Decode(main);
          // Literals go to the window and 256 ends the block. Any higher symbol is refused, since
          // only literal blocks are decoded.
          if (sym < 256) {
            window_.push_back(static_cast<uint8_t>(sym));
          } else if (sym == 256) {
            break;
          } else {
            return fail("a match symbol in a literal block");
          }
        }
        // A set bit after the end symbol asks for a new block header at the next byte boundary.
        if (in.Peek16() & 0x8000) {
          in.Skip(1);
          in.Align();
          pos = in.bytePos;
          continue;
        }
        // Otherwise the entry ends here. A clear second bit leaves the tables live, which makes a
        // following solid entry fail at the check above.
        tablesRead_ = !(in.Peek16() & 0x4000);
        in.Skip(2);
        in.Align();
        pos = in.bytePos;
        r.data.assign(window_.begin() + static_cast<long>(entryStart), window_.end());
        r.ok = true;
        if (pos != packed.size()) return fail("bytes left after the end of the entry");
        return r;
      }
      // In the PPM header, 0x20 asks for a model restart and a memory byte, 0x40 for a new escape
      // byte, and the low five bits code the order.
      const uint8_t f = packed[pos++];
      uint32_t mib = 0;
      if (f & 0x20) {
        if (pos >= packed.size()) return fail("missing memory byte");
        // The memory byte stores the heap size in MiB minus one, so 0x00 is 1 MiB and 0xFF is 256.
        mib = packed[pos++] + 1u;
      } else if (!model_.started()) {
        return fail("no model to continue");
      }
      if (f & 0x40) {
        if (pos >= packed.size()) return fail("missing escape byte");
        escape_ = packed[pos++];
      }
      // The range-coded data begins after the header bytes.
      quvw::ppm::RangeDecoder rd(packed.data(), packed.size(), pos);
      rd.Start();
      if (f & 0x20) {
        // Orders up to 16 are stored directly as order minus one; higher orders go in steps of
        // three. Header 0xF0 gives 17, which becomes 19; 0xFF gives 32, which becomes 64.
        int order = (f & 0x1F) + 1;
        if (order > 16) order = 16 + (order - 16) * 3;
        // A low field of 0 decodes to order 1, which is refused.
        if (order == 1) return fail("order 1");
        model_.Start(order, mib);
      }
      // Every symbol is decoded through the model; a negative value for a plain symbol is a
      // failure.
      auto next = [&]() { return model_.Code(rd, 0); };
      bool newBlock = false;
      while (!newBlock) {
        const int c = next();
        if (c < 0) return fail("model failure");
        // Anything but the escape byte is a literal.
        if (c != escape_) {
          window_.push_back(static_cast<uint8_t>(c));
          continue;
        }
        // The symbol after an escape selects the action: 0 a new block header, 2 end of entry, 3 a
        // filter record, 4 a long match, 5 a run. Any other value stands for the escape byte
        // itself as data.
        const int e = next();
        switch (e) {
          case 0:
            // The outer loop then reads the next header at pos.
            newBlock = true;
            break;
          case 2:
          case -1:
            // A negative symbol here also ends the entry, but ok stays false.
            r.data.assign(window_.begin() + static_cast<long>(entryStart), window_.end());
            r.ok = e == 2;
            if (pos > packed.size()) return fail("read past the packed data");
            if (pos != packed.size()) return fail("bytes left after the end of the entry");
            return r;
          case 3: {
            Bytes rec;
            int flags = next();
            if (flags < 0) return fail("record flags");
            rec.push_back(static_cast<uint8_t>(flags));
            // The low three flag bits plus one give the body length. A value of 7 takes one more
            // byte added to 7; a value of 8 takes a two-byte big-endian length. Flags 0x26 with
            // next byte 33 give 40; 0x9F with bytes 1 and 44 give 300.
            size_t length = (flags & 7) + 1;
            if (length == 7) {
              int b = next();
              if (b < 0) return fail("record length");
              rec.push_back(static_cast<uint8_t>(b));
              length = b + 7;
            } else if (length == 8) {
              int b1 = next(), b2 = next();
              if (b1 < 0 || b2 < 0) return fail("record length");
              rec.push_back(static_cast<uint8_t>(b1));
              rec.push_back(static_cast<uint8_t>(b2));
              length = b1 * 256 + b2;
            }
            for (size_t i = 0; i < length; i++) {
              int b = next();
              if (b < 0) return fail("record byte");
              rec.push_back(static_cast<uint8_t>(b));
            }
            // The record is filed at the entry offset where it was met, before the bytes it
            // precedes, and keeps its flags and length bytes.
            r.records.emplace_back(window_.size() - entryStart, rec);
            break;
          }
          case 4: {
            // Four bytes follow: a 24-bit big-endian distance biased by 2, then a length biased by
            // 32. Bytes 0,0,1,0 copy 32 bytes from 3 back.
            int b1 = next(), b2 = next(), b3 = next(), b4 = next();
            if (b1 < 0 || b2 < 0 || b3 < 0 || b4 < 0) return fail("match bytes");
            if (!Copy(b4 + 32, (size_t(b1) << 16 | size_t(b2) << 8 | size_t(b3)) + 2)) return fail("match distance");
            break;
          }
          case 5: {
            // A run repeats the last byte: distance 1, length byte plus 4, so 0 gives four copies.
            int b = next();
            if (b < 0) return fail("run length");
            if (!Copy(b + 4, 1)) return fail("run distance");
            break;
          }
          default:
            window_.push_back(static_cast<uint8_t>(escape_));
        }
      }
    }
  }

  const quvw::ppm::Model& model() const { return model_; }

 private:
  // Refuses distances past the window or above 0x400000. Bytes are copied one at a time, so a
  // distance shorter than the length repeats the last distance bytes. Callers always pass a
  // distance of at least 1.
  bool Copy(size_t length, size_t distance) {
    if (distance > window_.size() || distance > 0x400000) return false;
    for (size_t i = 0; i < length; i++) window_.push_back(window_[window_.size() - distance]);
    return true;
  }

  quvw::ppm::Model model_;
  Bytes window_;
  int escape_ = 2;
  bool tablesRead_ = false;
  // Lengths of the last LZ table read, the base for its delta-coded lengths.
  uint8_t oldLengths_[404] = {};
};

// ---- Test data ---------------------------------------------------------------------------------------------

Bytes Text(size_t size, uint32_t seed) {
  // The geometric pick favours the first words, and the modulo folds the long tail back onto the
  // list.
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "archive", "entry", "model", "context", "window", "installer", "folder",
      "is", "that", "it", "was", "for", "on", "are", "with", "as", "extract", "setup", "program", "file", "byte",
      "decoder", "symbol", "frequency", "table", "when", "which", "from", "this", "be", "by", "at", "have",
      "not", "or", "one", "had", "but", "all", "there", "were", "we", "can", "an", "your", "their", "said"};
  const size_t nWords = sizeof kWords / sizeof kWords[0];
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.08);
  Bytes out;
  int sentence = 0;
  while (out.size() < size) {
    std::string w = kWords[static_cast<size_t>(pick(rng)) % nWords];
    // Subtracting 32 turns the first lower-case ASCII letter of a sentence into a capital.
    if (sentence == 0) w[0] = static_cast<char>(w[0] - 32);
    out.insert(out.end(), w.begin(), w.end());
    // A sentence ends once its word count passes 6 plus a fresh draw below 10, so sentences run 7
    // to 16 words.
    if (++sentence > 6 + static_cast<int>(rng() % 10)) {
      out.push_back('.');
      out.push_back(rng() % 5 == 0 ? '\n' : ' ');
      sentence = 0;
    } else {
      // About one separator in 13 is a comma, which is followed by a space.
      out.push_back(rng() % 13 == 0 ? ',' : ' ');
      if (out.back() == ',') out.push_back(' ');
    }
  }
  // Truncates the last word so the size is exact.
  out.resize(size);
  return out;
}

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Keeps the low byte of each generator output.
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A file that cannot be opened yields no bytes. The corpus size check then fails.
Bytes ReadFile(const std::string& name, size_t limit = SIZE_MAX) {
  std::ifstream in(name, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string RepoRoot() {
  std::string here = __FILE__;
  // Cuts the source path before tests/unit/. If __FILE__ lacks that part, rfind gives npos and the
  // whole path is kept.
  return here.substr(0, here.rfind("tests/unit/"));
}

// Source code: quvpack's own sources, concatenated.
Bytes SourceCode() {
  Bytes out;
  // Files are joined in the listed order with nothing between them.
  for (const char* f : {"tools/quvpack/main.cpp", "tools/quvpack/quvwriter.cpp", "tools/quvpack/ppm_model.cpp",
                        "tools/quvpack/text.cpp", "tools/quvpack/crypt.cpp"}) {
    Bytes b = ReadFile(RepoRoot() + f);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// A machine-code binary: this test program itself.
Bytes Binary(size_t limit) { return ReadFile("/proc/self/exe", limit); }

struct Corpus {
  const char* name;
  Bytes data;
};

// Built once on first use and shared by every test that calls it.
const std::vector<Corpus>& Corpora() {
  static const std::vector<Corpus> all = {
      {"text", Text(300000, 1)},
      {"source", SourceCode()},
      {"binary", Binary(400000)},
      {"random", Random(100000, 7)},
  };
  return all;
}

// A fresh packer for each call, so the entry never continues a model.
Bytes PackOne(const Bytes& data, PpmOptions o) {
  PpmPacker packer(o);
  return packer.Pack(data.data(), data.size(), false);
}

// ---- Unit heap ---------------------------------------------------------------------------------------------

class UnitHeapTest : public ::testing::Test {
 protected:
  // Each test starts from a heap opened with 1, which the layout test shows to be 1 MiB, and then
  // reset.
  void SetUp() override {
    heap.Open(1);
    heap.Reset();
  }
  quvw::ppm::UnitHeap heap;
};

TEST_F(UnitHeapTest, LayoutOfOneMebibyte) {
  // The units area starts 56 bytes past one eighth and ends at the heap's end.
  EXPECT_EQ(heap.unitsBase(), (1u << 20) / 8 + 56);
  EXPECT_EQ(heap.lowFree(), heap.unitsBase());
  EXPECT_EQ(heap.highFree(), 1u << 20);
  // 1048576 - 131128 = 917448 bytes, that is 76454 units of 12 bytes; limit rounds the size down
  // to whole units, 1048572.
  EXPECT_EQ(heap.highFree() - heap.lowFree(), 84u * 10922);
  EXPECT_EQ(heap.limit(), (1u << 20) / 12 * 12);
}

TEST_F(UnitHeapTest, SizeClasses) {
  const uint32_t expect[] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32};
  // Class 37 holds 128 units, and UnitClass picks the smallest class that fits a request.
  for (int i = 0; i < 14; i++) EXPECT_EQ(heap.ClassUnits(i), expect[i]) << i;
  EXPECT_EQ(heap.ClassUnits(37), 128u);
  EXPECT_EQ(heap.UnitClass(5), 4);    // 5 units come from the 6-unit class
  EXPECT_EQ(heap.UnitClass(128), 37);
  EXPECT_EQ(heap.UnitClass(21), 10);
  // TakeUnits (5) takes six units from the gap, TakeUnits (128) 128.
  const uint32_t a = heap.TakeUnits(5), b = heap.TakeUnits(128);
  EXPECT_EQ(b - a, 6u * 12);
  EXPECT_EQ(heap.lowFree() - b, 128u * 12);
  // Contexts come from the top of the gap.
  EXPECT_EQ(heap.TakeContextUnit(), (1u << 20) - 12);
}

TEST_F(UnitHeapTest, SplitTail) {
  struct Case {
    int oldClass, newClass;
    std::vector<std::pair<int, uint32_t>> pushed;  // (class, offset in units from the block)
  };
  const Case cases[] = {
      {11, 2, {{10, 3}}},           // 24 -> 3 leaves one block of 21 units
      {7, 4, {{4, 6}}},             // 12 -> 6 leaves 6 units
      {6, 0, {{5, 1}, {0, 9}}},     // 10 -> 1 leaves 9: 8 units, then the upper 1 unit
  };
  for (const Case& c : cases) {
    heap.Reset();
    // The block is taken at its full class size. SplitTail keeps newClass units at its start and
    // files the rest on free chains.
    const uint32_t block = heap.TakeUnits(heap.ClassUnits(c.oldClass));
    heap.SplitTail(block, c.oldClass, c.newClass);
    // Every chain is compared, so a split that pushed an extra piece anywhere fails.
    for (int i = 0; i < quvw::ppm::UnitHeap::kClasses; i++) {
      std::vector<uint32_t> want;
      for (auto& [cls, at] : c.pushed)
        if (cls == i) want.push_back(block + 12 * at);
      EXPECT_EQ(heap.Chain(i), want) << "split " << c.oldClass << "->" << c.newClass << ", chain " << i;
    }
  }
}

TEST_F(UnitHeapTest, MergeJoinsNeighboursAndRedistributes) {
  // Two adjacent 100-unit blocks (taken as 96 + 4 each, freed as 100-unit pieces) become one of 200:
  // 128 units on chain 37 and the following 72 units on chain 23.
  const uint32_t a = heap.TakeUnits(100), b = heap.TakeUnits(100), guard = heap.TakeUnits(1);
  ASSERT_EQ(heap.ClassUnits(heap.UnitClass(100)), 100u);
  // 100 units of 12 bytes: the blocks must lie back to back for the merge to join them.
  ASSERT_EQ(b, a + 1200);
  heap.bytes()[guard] = 0;  // an in-use block never starts with the free mark
  heap.PushFree(a, heap.UnitClass(100));
  heap.PushFree(b, heap.UnitClass(100));
  // The merged 200 units exceed the largest class, so 128 go to chain 37 and the remaining 72 to
  // class 23.
  heap.MergeFreeBlocks();
  EXPECT_EQ(heap.Chain(37), std::vector<uint32_t>{a});
  EXPECT_EQ(heap.Chain(23), std::vector<uint32_t>{a + 128 * 12});
  EXPECT_EQ(heap.ClassUnits(23), 72u);
  EXPECT_TRUE(heap.Chain(heap.UnitClass(100)).empty());
}

TEST_F(UnitHeapTest, ReserveServesOnlyWhileMoreThanTheRequestRemains) {
  // Exhaust the gap, then take from the reserve below the units area.
  while (heap.highFree() != heap.lowFree()) heap.TakeContextUnit();
  const uint32_t base = heap.unitsBase();
  heap.setTextTop(base - 12 * 128 - 1);  // exactly one 128-unit block plus one byte left
  // The 128 units come from just below unitsBase.
  EXPECT_EQ(heap.TakeUnits(128), base - 12 * 128);
  heap.setTextTop(heap.unitsBase() - 12);  // exactly one unit left: not more than requested
  // 0 signals that nothing was taken.
  EXPECT_EQ(heap.TakeContextUnit(), 0u);
}

// ---- Headers and method strings ----------------------------------------------------------------------------

TEST(PpmHeader, OrderAndMemoryFields) {
  struct Case {
    int order;
    uint32_t mib;
    uint8_t first, memory;
  };
  // The first byte is 0x80 (PPM), 0x40 (escape byte follows) and 0x20 (reset), plus the order
  // field. Order 6 gives 0xE5; order 64 gives 32-1 = 0x1F, so 0xFF. The second byte is MiB minus
  // 1, so 3 MiB gives 0x02.
  const Case cases[] = {{6, 1, 0xE5, 0x00}, {64, 16, 0xFF, 0x0F}, {19, 256, 0xF0, 0xFF}, {2, 3, 0xE1, 0x02}};
  for (const Case& c : cases) {
    Bytes packed = PackOne(Text(100, 3), PpmOptions{c.order, c.mib, true});
    // Header, memory byte and escape byte come before the coded data.
    ASSERT_GE(packed.size(), 3u);
    EXPECT_EQ(packed[0], c.first) << "order " << c.order;
    EXPECT_EQ(packed[1], c.memory) << "order " << c.order;
  }
}

TEST(PpmHeader, MethodStrings) {
  struct Case {
    const char* text;
    int order;
    uint32_t mib;
  };
  // A bare ppm gives order 6 and 16 MiB.
  const Case good[] = {{"ppm", 6, 16}, {"ppm:2", 2, 16}, {"ppm:64:256", 64, 256}, {"ppm:19:1", 19, 1}};
  for (const Case& c : good) {
    PpmOptions o = quvw::ParsePpmMethod(c.text);
    EXPECT_EQ(o.order, c.order) << c.text;
    EXPECT_EQ(o.heapMib, c.mib) << c.text;
  }
  // Order 17 has no header code, since orders above 16 go in steps of three from 19. Orders
  // outside 2 to 64, heaps outside 1 to 256 MiB, and missing or non-numeric fields after a colon
  // are refused.
  for (const char* bad : {"ppm:1", "ppm:17", "ppm:65", "ppm:6:0", "ppm:6:257", "ppm:", "ppm:x", "ppm6", "ppm:6:"})
    EXPECT_THROW(quvw::ParsePpmMethod(bad), std::invalid_argument) << bad;
}

// ---- Round trips -------------------------------------------------------------------------------------------

TEST(PpmRoundTrip, CorporaAcrossOrders) {
  for (const Corpus& c : Corpora()) {
    ASSERT_GT(c.data.size(), 10000u) << c.name;
    for (int order : {2, 6, 16, 64}) {
      Bytes packed = PackOne(c.data, PpmOptions{order, 16, true});
      StreamDecoder dec;
      DecodedEntry d = dec.Decode(packed, false);
      ASSERT_TRUE(d.ok) << c.name << " order " << order << ": " << d.error;
      ASSERT_EQ(d.data, c.data) << c.name << " order " << order;
      // Random data may grow by under 4 %; the other corpora must shrink below half.
      if (std::string(c.name) == "random") {
        EXPECT_LT(packed.size(), c.data.size() + c.data.size() / 25) << "order " << order;
      } else {
        EXPECT_LT(packed.size(), c.data.size() / 2) << c.name << " order " << order;
      }
    }
  }
}

TEST(PpmRoundTrip, SmallHeapRestartsOnLargeInput) {
  // 8 MiB of mixed text and code through a 1 MiB heap: the model runs out of memory and restarts many
  // times; the decoder must restart at the same bytes.
  Bytes data;
  const Bytes code = SourceCode();
  for (uint32_t i = 0; data.size() < (8u << 20); i++) {
    Bytes t = Text(200000, 100 + i);
    data.insert(data.end(), t.begin(), t.end());
    data.insert(data.end(), code.begin(), code.end());
  }
  PpmPacker packer(PpmOptions{16, 1, true});
  Bytes packed = packer.Pack(data.data(), data.size(), false);
  EXPECT_GT(packer.encoder().model().restarts(), 3u);
  StreamDecoder dec;
  DecodedEntry d = dec.Decode(packed, false);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.data == data);
  // Equal restart counts show both sides ran out of heap equally often.
  EXPECT_EQ(dec.model().restarts(), packer.encoder().model().restarts());
}

// Order 64 with a 256 MiB heap, the largest values the header can hold.
TEST(PpmRoundTrip, LargestHeap) {
  const Bytes& text = Corpora()[0].data;
  Bytes packed = PackOne(text, PpmOptions{64, 256, true});
  StreamDecoder dec;
  DecodedEntry d = dec.Decode(packed, false);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.data == text);
}

TEST(PpmRoundTrip, EdgeEntries) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes allBytes(256 * 3);
  for (size_t i = 0; i < allBytes.size(); i++) allBytes[i] = static_cast<uint8_t>(i);
  // Each case is packed with and without match escapes. 0x02 is the decoder's starting escape
  // byte.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"only the escape byte", Bytes(1000, 0x02)},
      {"every byte value", allBytes},
      {"long run", Bytes(100000, 0x00)},
  };
  for (const Case& c : cases) {
    for (bool matches : {false, true}) {
      Bytes packed = PackOne(c.data, PpmOptions{6, 1, matches});
      StreamDecoder dec;
      DecodedEntry d = dec.Decode(packed, false);
      ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
      EXPECT_TRUE(d.data == c.data) << c.name << (matches ? " with matches" : "");
    }
  }
}

TEST(PpmRoundTrip, MatchEscapesForRepeatsTheModelCannotPredict) {
  // Random data repeated: with a short model order only the match escapes can code the copy cheaply; a
  // run of one byte value uses the distance-1 escape. The escape byte also occurs as data.
  Bytes data = Random(60000, 11);
  Bytes copy = data;
  data.insert(data.end(), 5000, 0x02);
  data.insert(data.end(), copy.begin(), copy.end());
  PpmPacker with(PpmOptions{2, 16, true});
  Bytes packed = with.Pack(data.data(), data.size(), false);
  Bytes plain = PackOne(data, PpmOptions{2, 16, false});
  EXPECT_GT(with.encoder().stats().longMatches, 0u);
  EXPECT_GT(with.encoder().stats().runs, 0u);
  EXPECT_LT(packed.size(), 62000u);
  // Without matches the second copy is coded again, costing at least 15000 bytes more.
  EXPECT_GT(plain.size(), packed.size() + 15000);
  for (const Bytes* p : {&packed, &plain}) {
    StreamDecoder dec;
    DecodedEntry d = dec.Decode(*p, false);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.data == data);
  }
}

TEST(PpmRoundTrip, SolidEntriesContinueOneModel) {
  const Bytes a = Text(120000, 21), b = Text(120000, 22), c = SourceCode();
  PpmPacker packer(PpmOptions{6, 16, true});
  const Bytes pa = packer.Pack(a.data(), a.size(), false);
  const Bytes pb = packer.Pack(b.data(), b.size(), true);
  const Bytes pc = packer.Pack(c.data(), c.size(), true);
  // Later entries continue the model (no reset flag) and profit from what it learnt.
  EXPECT_EQ(pb[0] & 0x20, 0);
  EXPECT_EQ(pc[0] & 0x20, 0);
  // Must be at least 5 % smaller than the same text packed on its own.
  EXPECT_LT(pb.size(), PackOne(b, PpmOptions{6, 16, true}).size() * 95 / 100);
  StreamDecoder dec;
  for (auto [packed, want] : {std::pair{&pa, &a}, {&pb, &b}, {&pc, &c}}) {
    // Only the first entry is decoded as non-solid.
    DecodedEntry d = dec.Decode(*packed, packed != &pa);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.data == *want);
  }
  // A non-solid entry after them starts over with a reset header.
  const Bytes pd = packer.Pack(a.data(), a.size(), false);
  EXPECT_NE(pd[0] & 0x20, 0);
  // A non-solid entry after solid ones matches the first output byte for byte, so nothing carries
  // across the reset.
  EXPECT_EQ(pd, pa);
}

TEST(PpmRoundTrip, SolidMatchesReachIntoThePreviousEntry) {
  const Bytes a = Random(50000, 31);
  PpmPacker packer(PpmOptions{6, 16, true});
  packer.Pack(a.data(), a.size(), false);
  const Bytes pb = packer.Pack(a.data(), a.size(), true);
  // Random data cannot shrink on its own, so under 2000 bytes means the copy was coded as matches
  // into the first entry.
  EXPECT_LT(pb.size(), 2000u);
  StreamDecoder dec;
  PpmPacker again(PpmOptions{6, 16, true});
  // A fresh packer gives the same first entry, so decoding it leaves the decoder in the state the
  // solid entry expects.
  ASSERT_TRUE(dec.Decode(again.Pack(a.data(), a.size(), false), false).ok);
  DecodedEntry d = dec.Decode(pb, true);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.data == a);
}

TEST(PpmRoundTrip, FilterRecordsArriveBeforeTheirBytes) {
  const Bytes data = Text(50000, 41);
  Bytes longBody(300);
  for (size_t i = 0; i < longBody.size(); i++) longBody[i] = static_cast<uint8_t>(i * 7);
  // Short, one-byte-extended and two-byte-extended length codes; records at the start, inside and at the end.
  const std::vector<PpmRecordAt> records = {
      {0, quvw::SerializeFilterRecord(0x80, {0x02, 0x00, 0x10})},
      {1000, quvw::SerializeFilterRecord(0x20, Bytes(40, 0x02))},
      {1000, quvw::SerializeFilterRecord(0x00, {0x05})},
      {25000, quvw::SerializeFilterRecord(0x98, longBody)},
      {data.size(), quvw::SerializeFilterRecord(0x00, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07})},
  };
  // A 40-byte body needs the one-byte extension: low bits 6 (length code 7) and an extra byte of
  // 33. A 300-byte body sets the low bits to 7 for the two-byte form, so 0x98 becomes 0x9F.
  EXPECT_EQ(records[1].record[0], 0x26);
  EXPECT_EQ(records[1].record[1], 40 - 7);
  EXPECT_EQ(records[3].record[0], 0x9F);
  PpmStreamEncoder enc(PpmOptions{6, 4, true});
  enc.AddEntryData(data.data(), data.size());
  Bytes packed;
  // A PPM block with reset, using the escape byte PickEscape chooses for this data.
  enc.BeginBlock(packed, PpmStreamEncoder::PickEscape(data.data(), data.size()), true);
  // Records at one offset arrive in list order, and the one at data.size() lands after the last
  // byte.
  enc.CodeRange(0, data.size(), records);
  enc.EndEntry();
  StreamDecoder dec;
  DecodedEntry d = dec.Decode(packed, false);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.data == data);
  ASSERT_EQ(d.records.size(), records.size());
  for (size_t i = 0; i < records.size(); i++) {
    EXPECT_EQ(d.records[i].first, records[i].offset) << i;
    EXPECT_EQ(d.records[i].second, records[i].record) << i;
  }
}

TEST(PpmRoundTrip, ConsecutiveBlocksInOneEntry) {
  // An entry split into two PPM blocks (the first ending with the new-block escape); the second block
  // continues the model without a reset and may take a new escape byte.
  const Bytes data = Text(80000, 51);
  PpmStreamEncoder enc(PpmOptions{8, 8, true});
  enc.AddEntryData(data.data(), data.size());
  Bytes packed;
  // 0x7E, then 0x7F: the second header must carry the new escape byte.
  enc.BeginBlock(packed, 0x7E, true);
  enc.CodeRange(0, 30000);
  enc.EndForNewBlock();
  enc.BeginBlock(packed, 0x7F, false);
  enc.CodeRange(30000, data.size());
  enc.EndEntry();
  StreamDecoder dec;
  DecodedEntry d = dec.Decode(packed, false);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.data == data);
  // 0xE7 is PPM, new escape and reset with order 8. 0xC0 is PPM and a new escape with no reset, so
  // the model goes on.
  EXPECT_EQ(d.headers, (std::vector<uint8_t>{0xE7, 0xC0}));
}

TEST(PpmRoundTrip, MixedEntriesSwitchBetweenPpmAndLzBlocks) {
  // PPM, LZ, PPM (continuing the model), LZ ending the entry; a solid second entry starts with a PPM
  // header that keeps the model, since the first entry told the decoder to read a new block header.
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"text", Text(90000, 71)}, {"random", Random(20000, 72)}, {"tiny", {1, 2, 3}}, {"empty", {}}};
  for (const Case& c : cases) {
    quvw::MixedPacker packer(PpmOptions{6, 2, true});
    const Bytes first = packer.Pack(c.data.data(), c.data.size(), false);
    const Bytes second = packer.Pack(c.data.data(), c.data.size(), true);
    StreamDecoder dec;
    DecodedEntry d1 = dec.Decode(first, false);
    ASSERT_TRUE(d1.ok) << c.name << ": " << d1.error;
    EXPECT_TRUE(d1.data == c.data) << c.name;
    // The empty and three-byte entries produce all four blocks as well.
    ASSERT_EQ(d1.headers.size(), 4u) << c.name;
    EXPECT_EQ(d1.headers[0] & 0xE0, 0xE0) << c.name;  // PPM with reset
    EXPECT_EQ(d1.headers[1] & 0x80, 0) << c.name;     // LZ
    EXPECT_EQ(d1.headers[2], 0xC0) << c.name;         // PPM, same model
    EXPECT_EQ(d1.headers[3] & 0x80, 0) << c.name;     // LZ
    DecodedEntry d2 = dec.Decode(second, true);
    ASSERT_TRUE(d2.ok) << c.name << ": " << d2.error;
    EXPECT_TRUE(d2.data == c.data) << c.name;
    // The solid second entry starts with a PPM header without reset, reusing the model.
    EXPECT_EQ(d2.headers[0], 0xC0) << c.name;
  }
}

}  // namespace
