// Tests of quvpack's LZ packer (methods 0x31..0x35). Every stream it writes is decoded by the small reference
// decoder below, written independently of both the packer and the module's decoder. The reference is strict:
// besides decoding, it rejects what a correct packer never writes (over-subscribed tables, a length repeat
// with nothing before it, a match before the first byte, data after the end-of-entry code), and it records
// which parts of the format a stream used, so that the tests can see that the packer really uses them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/crc32.h"
#include "platform/paths.h"
#include "recording_ui.h"
#include "tools/quvpack/lz_packer.h"
#include "tools/quvpack/quvwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Reference decoder ---------------------------------------------------------------------------------------

struct RefStats {
  int tableBlocks = 0;        // table blocks read
  int deltaTables = 0;        // of them coded against the previous lengths
  bool startedWithTables = false;
  uint64_t main[299] = {};    // main symbols decoded
  uint64_t lowRepeat = 0;     // low-distance symbol 16
  uint64_t runCodes[4] = {};  // pre-table symbols 16..19
  uint32_t maxDistance = 0;
  int maxCodeLength = 0;      // longest code length in any table block
  bool crossedEntry = false;  // a match reached into an earlier entry of the stream
  std::vector<std::pair<uint32_t, uint32_t>> newMatches;  // (distance, length) of new matches (symbols 271+)
};

class RefHuff {
 public:
  // Builds the table; returns false for lengths no correct packer writes: over-subscribed, or incomplete
  // with more than one symbol.
  bool Build(const uint8_t* lens, uint32_t n) {
    count_ = n;
    uint32_t c[16] = {};
    for (uint32_t i = 0; i < n; i++) c[lens[i] & 15]++;
    c[0] = 0;
    symbols_.assign(n, 0);
    limits_[0] = 0;
    first_[0] = 0;
    uint32_t N = 0;
    for (int k = 1; k < 16; k++) {
      N = 2 * (N + c[k]);
      limits_[k] = std::min<uint32_t>(N << (15 - k), 0xFFFF);
      first_[k] = first_[k - 1] + c[k - 1];
    }
    uint32_t pos[16];
    std::copy(first_, first_ + 16, pos);
    for (uint32_t i = 0; i < n; i++)
      if (lens[i] & 15) symbols_[pos[lens[i] & 15]++] = i;
    uint64_t kraft = 0, used = 0;
    for (int k = 1; k < 16; k++) {
      kraft += uint64_t(c[k]) << (15 - k);
      used += c[k];
    }
    if (kraft > (1u << 15)) return false;
    return used <= 1 ? (used == 0 || kraft == (1u << 14)) : kraft == (1u << 15);
  }
  template <class Bits>
  uint32_t Decode(Bits& in) const {
    const uint32_t v = in.Peek16() & 0xFFFE;
    int k = 15;
    for (int j = 1; j < 15; j++)
      if (v < limits_[j]) {
        k = j;
        break;
      }
    in.Skip(k);
    uint32_t index = first_[k] + ((v - limits_[k - 1]) >> (16 - k));
    if (index >= count_) index = 0;
    return symbols_[index];
  }

 private:
  uint32_t count_ = 0, limits_[16] = {}, first_[16] = {};
  std::vector<uint32_t> symbols_;
};

struct RefBits {
  Bytes buf;  // the packed bytes and zeros behind them
  size_t size = 0, bytePos = 0;
  int bitPos = 0;
  uint32_t Peek16() const {
    return ((uint32_t(buf[bytePos]) << 16 | uint32_t(buf[bytePos + 1]) << 8 | buf[bytePos + 2]) >> (8 - bitPos)) &
           0xFFFF;
  }
  void Skip(int n) {
    bytePos += (bitPos + n) >> 3;
    bitPos = (bitPos + n) & 7;
  }
  uint32_t Get(int n) {
    const uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  bool Past() const { return bytePos > size || (bytePos == size && bitPos > 0); }
};

class RefDecoder {
 public:
  RefDecoder() {
    uint32_t base = 0;
    int s = 0;
    auto add = [&](int count, int bits) {
      for (int i = 0; i < count; i++, s++) {
        distBase_[s] = base;
        distBits_[s] = bits;
        base += 1u << bits;
      }
    };
    add(4, 0);
    for (int e = 1; e <= 15; e++) add(2, e);
    add(14, 16);
    add(12, 18);
  }

  // Decodes one entry; returns "" or what went wrong.
  std::string Decode(const Bytes& packed, size_t destSize, bool solid, Bytes& out) {
    stats = RefStats();
    out.clear();
    if (!solid) {
      tablesRead_ = false;
      std::fill(oldDist_, oldDist_ + 4, 0u);
      lastDist_ = lastLength_ = 0;
      std::fill(oldLengths_, oldLengths_ + 404, 0);
      history_.clear();
    }
    const size_t entryStart = history_.size();
    in_ = RefBits();
    in_.buf = packed;
    in_.buf.resize(packed.size() + 8, 0);
    in_.size = packed.size();
    stats.startedWithTables = !solid || !tablesRead_;
    if (stats.startedWithTables) {
      std::string err = ReadTables();
      if (!err.empty()) return err;
    }
    static const uint32_t lenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                         24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
    static const int lenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    static const uint32_t shortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static const int shortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    auto copy = [&](uint32_t length, uint32_t distance) -> std::string {
      if (distance == 0 || distance > 0x400000) return "bad distance " + std::to_string(distance);
      if (distance > history_.size()) return "match before the first byte";
      if (history_.size() - distance < entryStart) stats.crossedEntry = true;
      stats.maxDistance = std::max(stats.maxDistance, distance);
      if (distance >= length) {
        const size_t from = history_.size() - distance;
        history_.resize(history_.size() + length);
        std::memcpy(history_.data() + history_.size() - length, history_.data() + from, length);
      } else {
        for (uint32_t i = 0; i < length; i++) history_.push_back(history_[history_.size() - distance]);
      }
      return "";
    };
    auto push = [&](uint32_t d) {
      for (int k = 3; k > 0; k--) oldDist_[k] = oldDist_[k - 1];
      oldDist_[0] = d;
    };
    for (;;) {
      if (in_.Past()) return "ran past the data";
      if (history_.size() - entryStart > destSize) return "more output than the entry's size";
      const uint32_t s = main_.Decode(in_);
      stats.main[s]++;
      std::string err;
      if (s < 256) {
        history_.push_back(static_cast<uint8_t>(s));
      } else if (s >= 271) {
        const uint32_t k = s - 271;
        uint32_t length = lenBase[k] + 3 + (lenBits[k] ? in_.Get(lenBits[k]) : 0);
        const uint32_t d = dist_.Decode(in_);
        uint32_t distance = distBase_[d] + 1;
        const int e = distBits_[d];
        if (e > 0) {
          if (d <= 9) {
            distance += in_.Get(e);
          } else {
            if (e > 4) distance += in_.Get(e - 4) << 4;
            if (lowDistRepeat_ > 0) {
              lowDistRepeat_--;
              distance += prevLowDist_;
            } else {
              const uint32_t l = low_.Decode(in_);
              if (l == 16) {
                stats.lowRepeat++;
                lowDistRepeat_ = 15;
                distance += prevLowDist_;
              } else {
                distance += l;
                prevLowDist_ = l;
              }
            }
          }
        }
        if (distance >= 0x2000) length++;
        if (distance >= 0x40000) length++;
        stats.newMatches.emplace_back(distance, length);
        push(distance);
        lastDist_ = distance;
        lastLength_ = length;
        err = copy(length, distance);
      } else if (s == 256) {
        const uint32_t b = in_.Peek16();
        if (b & 0x8000) {
          in_.Skip(1);
          err = ReadTables();
        } else {
          in_.Skip(2);
          tablesRead_ = (b & 0x4000) == 0;
          if (in_.Past()) return "ran past the data";
          const size_t usedBytes = in_.bytePos + (in_.bitPos ? 1 : 0);
          if (usedBytes != packed.size()) return "bytes after the end of the entry";
          if (history_.size() - entryStart != destSize) return "the entry has the wrong size";
          out.assign(history_.begin() + static_cast<std::ptrdiff_t>(entryStart), history_.end());
          return "";
        }
      } else if (s == 257) {
        return "filter record";
      } else if (s == 258) {
        if (lastLength_ == 0) return "repeat of the last match before any match";
        err = copy(lastLength_, lastDist_);
      } else if (s <= 262) {
        const uint32_t k = s - 259;
        const uint32_t distance = oldDist_[k];
        for (uint32_t j = k; j > 0; j--) oldDist_[j] = oldDist_[j - 1];
        oldDist_[0] = distance;
        const uint32_t r = rep_.Decode(in_);
        const uint32_t length = lenBase[r] + 2 + (lenBits[r] ? in_.Get(lenBits[r]) : 0);
        lastDist_ = distance;
        lastLength_ = length;
        err = copy(length, distance);
      } else {
        const uint32_t k = s - 263;
        const uint32_t distance = shortBase[k] + 1 + in_.Get(shortBits[k]);
        push(distance);
        lastDist_ = distance;
        lastLength_ = 2;
        err = copy(2, distance);
      }
      if (!err.empty()) return err;
    }
  }

  RefStats stats;

 private:
  std::string ReadTables() {
    in_.Skip((8 - in_.bitPos) & 7);
    const uint32_t b = in_.Peek16();
    if (b & 0x8000) return "not an LZ block";
    prevLowDist_ = 0;
    lowDistRepeat_ = 0;
    if (!(b & 0x4000))
      std::fill(oldLengths_, oldLengths_ + 404, 0);
    else
      stats.deltaTables++;
    in_.Skip(2);
    uint8_t pre[20];
    for (int i = 0; i < 20;) {
      const uint32_t l = in_.Get(4);
      if (l != 15) {
        pre[i++] = static_cast<uint8_t>(l);
        continue;
      }
      const uint32_t z = in_.Get(4);
      if (z == 0) {
        pre[i++] = 15;
        continue;
      }
      if (i + z + 2 > 20) return "zero run beyond the pre-table";
      for (uint32_t j = 0; j < z + 2; j++) pre[i++] = 0;
    }
    RefHuff preTable;
    if (!preTable.Build(pre, 20)) return "bad pre-table";
    uint8_t lens[404];
    for (int i = 0; i < 404;) {
      if (in_.Past()) return "table ran past the data";
      const uint32_t s = preTable.Decode(in_);
      if (s < 16) {
        lens[i] = static_cast<uint8_t>((s + oldLengths_[i]) & 15);
        i++;
        continue;
      }
      stats.runCodes[s - 16]++;
      const uint32_t n = (s & 1) ? 11 + in_.Get(7) : 3 + in_.Get(3);
      if (i + n > 404) return "run beyond the table";
      if (s < 18 && i == 0) return "length repeat at the first position";
      for (uint32_t j = 0; j < n; j++, i++) lens[i] = s < 18 ? lens[i - 1] : 0;
    }
    if (in_.Past()) return "table ran past the data";
    if (!main_.Build(lens, 299) || !dist_.Build(lens + 299, 60) || !low_.Build(lens + 359, 17) ||
        !rep_.Build(lens + 376, 28))
      return "bad code lengths";
    if (lens[256] == 0) return "no end-of-block code";
    for (uint8_t l : lens) stats.maxCodeLength = std::max<int>(stats.maxCodeLength, l);
    std::copy(lens, lens + 404, oldLengths_);
    tablesRead_ = true;
    stats.tableBlocks++;
    return "";
  }

  RefBits in_;
  RefHuff main_, dist_, low_, rep_;
  uint8_t oldLengths_[404] = {};
  uint32_t oldDist_[4] = {}, lastDist_ = 0, lastLength_ = 0, prevLowDist_ = 0;
  int lowDistRepeat_ = 0;
  bool tablesRead_ = false;
  uint32_t distBase_[60];
  int distBits_[60];
  Bytes history_;  // everything decoded since the stream's start
};

// ---- Inputs ----------------------------------------------------------------------------------------------------

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Text-like data: words from a small vocabulary with a skewed choice.
Bytes Text(size_t n, uint32_t seed) {
  static const char* words[] = {"the", "archive", "entry", "window", "of", "and", "installer", "data", "a",
                                "block", "table", "to", "match", "distance", "length", "is", "in", "symbol",
                                "Tolvex", "setup", "folder", "file", "copy", "with"};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.15);
  std::string s;
  while (s.size() < n) {
    s += words[pick(rng) % 24];
    s += (rng() % 13 == 0) ? ".\n" : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes ReadFile(const char* path, size_t limit) {
  Bytes b;
  FILE* f = std::fopen(path, "rb");
  if (!f) return b;
  b.resize(limit);
  b.resize(std::fread(b.data(), 1, limit, f));
  std::fclose(f);
  return b;
}

// A byte repeated at distance `distance`: random data whose second half copies a chunk from `distance` back.
Bytes RepeatAt(uint32_t distance, uint32_t chunk, uint32_t seed) {
  Bytes b = Random(distance + chunk + 64, seed);
  std::copy(b.begin() + 32, b.begin() + 32 + chunk, b.begin() + 32 + distance);
  return b;
}

// Packs and decodes one entry, non-solid; fails the test on any difference.
void RoundTrip(const Bytes& data, int level, RefStats* stats = nullptr, bool fallback = false) {
  quvw::LzPacker packer(level);
  packer.SetStoreFallback(fallback);
  Bytes packed = packer.Pack(data.data(), data.size(), false);
  if (packer.Method() == 0x30) {
    EXPECT_EQ(packed, data);
    return;
  }
  ASSERT_EQ(packer.Method(), 0x30 + level);
  RefDecoder ref;
  Bytes out;
  ASSERT_EQ(ref.Decode(packed, data.size(), false, out), "");
  ASSERT_TRUE(out == data) << "decoded data differs at level " << level;
  if (stats) *stats = ref.stats;
}

// ---- Tests -------------------------------------------------------------------------------------------------------

struct CorpusCase {
  const char* name;
  Bytes data;
};

std::vector<CorpusCase> Corpus() {
  std::vector<CorpusCase> c;
  c.push_back({"one byte", Bytes{42}});
  c.push_back({"two bytes", Bytes{7, 7}});
  c.push_back({"text", Text(300000, 1)});
  c.push_back({"own executable", ReadFile("/proc/self/exe", 3 << 20)});
  c.push_back({"random", Random(100000, 2)});
  c.push_back({"zeros", Bytes(1 << 20, 0)});
  Bytes mixed = Text(60000, 3);
  Bytes r = Random(60000, 4);
  mixed.insert(mixed.end(), r.begin(), r.end());
  Bytes t = Text(60000, 5);
  mixed.insert(mixed.end(), t.begin(), t.end());
  c.push_back({"text, random, text", mixed});
  Bytes pattern;
  for (int i = 0; i < 200000; i++) pattern.push_back(static_cast<uint8_t>((i % 7) * (i % 13) + (i / 5000)));
  c.push_back({"periodic", pattern});
  return c;
}

TEST(QuvpackLz, CorpusRoundTripsAtEveryLevel) {
  for (const CorpusCase& c : Corpus()) {
    ASSERT_FALSE(c.data.empty()) << c.name;
    for (int level = 1; level <= 5; level++) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      RoundTrip(c.data, level);
    }
  }
}

TEST(QuvpackLz, CompressesAndHigherLevelsDoNotGetWorse) {
  const Bytes text = Text(500000, 7);
  size_t sizes[6] = {};
  for (int level = 1; level <= 5; level++) {
    quvw::LzPacker packer(level);
    sizes[level] = packer.Pack(text.data(), text.size(), false).size();
  }
  EXPECT_LT(sizes[1], text.size() / 2);
  EXPECT_LE(sizes[5], sizes[1]);
  EXPECT_LE(sizes[3], sizes[1]);
}

// Symbols a real stream must use: matches of every kind, repeats of the last match, the low-distance repeat,
// table blocks with run codes, more than one table block when the statistics change.
TEST(QuvpackLz, StreamsUseTheWholeSymbolSet) {
  // Records of 16 bytes copied from a pool at 16-byte steps: every distance has the same low four bits.
  std::mt19937 rng(11);
  Bytes pool = Random(1 << 16, 12);
  Bytes records(pool);
  for (int i = 0; i < 20000; i++) {
    const size_t from = (rng() % (pool.size() / 16 - 3)) * 16;
    records.insert(records.end(), pool.begin() + from, pool.begin() + from + 16 * (1 + rng() % 3));
  }
  RefStats st;
  RoundTrip(records, 3, &st);
  EXPECT_GT(st.lowRepeat, 0u) << "low-distance repeat code";

  Bytes mixed = Text(200000, 13);
  Bytes zeros(300000, 0);
  mixed.insert(mixed.end(), zeros.begin(), zeros.end());
  Bytes rnd = Random(100000, 14);
  mixed.insert(mixed.end(), rnd.begin(), rnd.end());
  Bytes more = Text(200000, 15);
  mixed.insert(mixed.end(), more.begin(), more.end());
  RoundTrip(mixed, 3, &st);
  EXPECT_GT(st.main[258], 0u) << "repeat of the last match";
  uint64_t repeats = 0, shorts = 0, news = 0;
  for (int s = 259; s <= 262; s++) repeats += st.main[s];
  for (int s = 263; s <= 270; s++) shorts += st.main[s];
  for (int s = 271; s <= 298; s++) news += st.main[s];
  EXPECT_GT(repeats, 0u);
  EXPECT_GT(shorts, 0u);
  EXPECT_GT(news, 0u);
  EXPECT_GE(st.tableBlocks, 2) << "new tables when the statistics shift";
  EXPECT_GT(st.deltaTables, 0);
  EXPECT_GT(st.runCodes[2] + st.runCodes[3], 0u) << "zero runs";
  EXPECT_GT(st.runCodes[0] + st.runCodes[1], 0u) << "length repeats";
}

// New matches at and around the distances where the coded length grows by one or two bytes.
TEST(QuvpackLz, LengthAdjustmentAtLongDistances) {
  struct Case {
    uint32_t distance, chunk;
  };
  const Case cases[] = {{8191, 40}, {8192, 40}, {262143, 40}, {262144, 40}, {8192, 4}, {262144, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance) + " chunk " + std::to_string(c.chunk));
    const Bytes data = RepeatAt(c.distance, c.chunk, c.distance);
    RefStats st;
    RoundTrip(data, 3, &st);
    bool found = false;
    for (auto& m : st.newMatches) found |= m.first == c.distance;
    EXPECT_TRUE(found) << "no new match at that distance";
  }
}

// Long data: the 4 MiB window wraps several times; a copy from exactly the window size back is found, one
// from farther back must not be used.
TEST(QuvpackLz, TwelveMiBWithRepeatsAcrossTheWindow) {
  Bytes data = Random(3 << 20, 21);
  const Bytes text = Text(2 << 20, 22);
  data.insert(data.end(), text.begin(), text.end());
  Bytes tail(data.end() - (4 << 20), data.end() - (1 << 20));
  data.insert(data.end(), tail.begin(), tail.end());
  Bytes far(data.begin(), data.begin() + (4 << 20));
  data.insert(data.end(), far.begin(), far.end());
  ASSERT_GE(data.size(), size_t(12) << 20);
  RefStats st;
  RoundTrip(data, 3, &st);
  EXPECT_EQ(st.maxDistance, 0x400000u);
}

// A solid stream of many small files: later entries reach into earlier ones and mostly keep the tables.
TEST(QuvpackLz, SolidStreamOfSmallFiles) {
  quvw::LzPacker packer(3);
  RefDecoder ref;
  int kept = 0, crossed = 0;
  for (int i = 0; i < 200; i++) {
    Bytes data = Text(300 + (i * 37) % 2000, 100 + i);
    const std::string head = "file " + std::to_string(i) + "\n";
    data.insert(data.begin(), head.begin(), head.end());
    if (i % 50 == 7) data.clear();  // empty entries in the middle of the stream
    const bool solid = i > 0;
    Bytes packed = packer.Pack(data.data(), data.size(), solid);
    ASSERT_NE(packer.Method(), 0x30) << "solid entries are never stored";
    Bytes out;
    ASSERT_EQ(ref.Decode(packed, data.size(), solid, out), "") << "entry " << i;
    ASSERT_TRUE(out == data) << "entry " << i;
    kept += !ref.stats.startedWithTables;
    crossed += ref.stats.crossedEntry;
  }
  EXPECT_GT(kept, 100);
  EXPECT_GT(crossed, 100);
}

// A solid stream far longer than the window: the packer drops old history between entries, and each entry
// still finds the end of the entry before it.
TEST(QuvpackLz, SolidStreamLongerThanItsHistory) {
  quvw::LzPacker packer(1);
  RefDecoder ref;
  const Bytes period = Random(300, 81);
  Bytes tail;
  const size_t bulk[] = {size_t(34) << 20, size_t(34) << 20, 0};
  for (int i = 0; i < 3; i++) {
    Bytes data = tail;  // the previous entry's last megabyte
    for (size_t n = 0; n < bulk[i]; n += period.size()) data.insert(data.end(), period.begin(), period.end());
    tail = Random(1 << 20, 82 + i);
    data.insert(data.end(), tail.begin(), tail.end());
    Bytes packed = packer.Pack(data.data(), data.size(), i > 0);
    Bytes out;
    ASSERT_EQ(ref.Decode(packed, data.size(), i > 0, out), "") << "entry " << i;
    ASSERT_TRUE(out == data) << "entry " << i;
    if (i > 0) {
      EXPECT_TRUE(ref.stats.crossedEntry);
      EXPECT_LT(packed.size(), size_t(1100) << 10) << "the previous entry's tail is found";
    }
  }
}

// Solid entries of different kinds: the next entry cannot use the previous tables and switches at its start.
TEST(QuvpackLz, SolidEntryWithDifferentStatisticsGetsNewTables) {
  quvw::LzPacker packer(3);
  RefDecoder ref;
  const Bytes entries[] = {Text(50000, 31), Random(50000, 32), Text(50000, 33), Bytes(), Random(10, 34)};
  bool solid = false;
  for (const Bytes& data : entries) {
    Bytes packed = packer.Pack(data.data(), data.size(), solid);
    Bytes out;
    ASSERT_EQ(ref.Decode(packed, data.size(), solid, out), "");
    ASSERT_TRUE(out == data);
    solid = true;
  }
}

// Empty entries: a table block and the end-of-entry code; in a solid stream with tables, only the code.
TEST(QuvpackLz, EmptyEntry) {
  quvw::LzPacker packer(3);
  Bytes packed = packer.Pack(nullptr, 0, false);
  EXPECT_EQ(packer.Method(), 0x33);
  RefDecoder ref;
  Bytes out;
  ASSERT_EQ(ref.Decode(packed, 0, false, out), "");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ref.stats.tableBlocks, 1);
  EXPECT_EQ(ref.stats.main[256], 1u);
  Bytes again = packer.Pack(nullptr, 0, true);
  ASSERT_EQ(ref.Decode(again, 0, true, out), "");
  EXPECT_EQ(ref.stats.tableBlocks, 0);
  EXPECT_EQ(again.size(), 1u);
}

// Data that does not shrink is stored when it starts a stream; the next solid entry then starts afresh.
TEST(QuvpackLz, IncompressibleEntryIsStored) {
  quvw::LzPacker packer(3);
  const Bytes rnd = Random(5000, 41);
  Bytes packed = packer.Pack(rnd.data(), rnd.size(), false);
  EXPECT_EQ(packer.Method(), 0x30);
  EXPECT_EQ(packed, rnd);
  const Bytes text = Text(5000, 42);
  Bytes next = packer.Pack(text.data(), text.size(), true);
  EXPECT_EQ(packer.Method(), 0x33);
  RefDecoder ref;  // the decoder saw nothing of the stored entry
  Bytes out;
  ASSERT_EQ(ref.Decode(next, text.size(), true, out), "");
  EXPECT_TRUE(out == text);
  EXPECT_TRUE(ref.stats.startedWithTables);
}

// Skewed statistics: byte counts that grow like the Fibonacci numbers would give codes far longer than 15
// bits without the length limit.
TEST(QuvpackLz, CodeLengthsStayWithinFifteenBits) {
  Bytes data;
  std::mt19937 rng(51);
  uint64_t a = 1, b = 1;
  for (int sym = 0; sym < 26; sym++) {
    for (uint64_t i = 0; i < a; i++) data.push_back(static_cast<uint8_t>(sym * 9 + 1));
    uint64_t c = a + b;
    a = b;
    b = c;
  }
  std::shuffle(data.begin(), data.end(), rng);
  ASSERT_GT(data.size(), 300000u);
  for (int level : {1, 5}) {
    RefStats st;
    RoundTrip(data, level, &st);
    EXPECT_EQ(st.maxCodeLength, 15) << "the limit is reached, and the tables are still complete";
  }
}

// Comments and sub-blocks are packed with the archive's method by a fresh packer.
TEST(QuvpackLz, CommentIsPackedWithTheMethod) {
  quvw::ArchiveOptions opt;
  opt.method = 0x34;
  opt.hasComment = true;
  const Bytes comment = Text(20000, 61);
  opt.comment = comment;
  quvw::ArchiveWriter w(opt);
  quvw::Entry e;
  e.name = "a.txt";
  e.data = Text(1000, 62);
  w.Add(e);
  const Bytes arc = w.Build().at(0);
  // Marker, main header, then the comment's sub-block.
  size_t at = 7;
  at += arc[at + 5] | (arc[at + 6] << 8);
  ASSERT_EQ(arc[at + 2], 0x7a);
  const uint32_t headSize = arc[at + 5] | (arc[at + 6] << 8);
  const uint32_t packSize = arc[at + 7] | (arc[at + 8] << 8) | (arc[at + 9] << 16) | (uint32_t(arc[at + 10]) << 24);
  EXPECT_EQ(arc[at + 25], 0x34);
  ASSERT_EQ(std::string(arc.begin() + at + 32, arc.begin() + at + 35), "CMT");
  ASSERT_LT(packSize, comment.size());
  const Bytes packed(arc.begin() + at + headSize, arc.begin() + at + headSize + packSize);
  RefDecoder ref;
  Bytes out;
  ASSERT_EQ(ref.Decode(packed, comment.size(), false, out), "");
  EXPECT_TRUE(out == comment);
}

// A packed comment and a packed stream sub-block through the module's archive reader, which unpacks each with
// a decoder of its own.
TEST(QuvpackLz, PackedCommentAndSubBlockReadByTheModule) {
  InitCrc32();
  InitCharStep();
  RecordingUi ui;
  char dir[] = "/tmp/quvpack_lz_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/c.quv";
  quvw::ArchiveOptions opt;
  opt.method = 0x33;
  opt.hasComment = true;
  const Bytes comment = Text(30000, 71);
  opt.comment = comment;
  quvw::ArchiveWriter w(opt);
  quvw::Entry e;
  e.name = "a.txt";
  e.data = Text(1000, 72);
  w.Add(e);
  quvw::Entry stm;
  stm.type = quvw::kSubBlock;
  stm.name = "STM";
  stm.data = Text(40000, 73);
  stm.subData = {':', 0, 's', 0};
  stm.attributes = 0;
  w.Add(stm);
  w.WriteFiles(path);
  {
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
    GrowArray<byte> text;
    ASSERT_TRUE(r.GetComment(text, nullptr));
    EXPECT_TRUE(Bytes(text.Data(), text.Data() + text.Size()) == comment);
    int packedSubs = 0;
    while (r.ReadHeader() > 0 && r.lastType != EndBlock) {
      if (r.lastType == SubBlock && std::string(r.sub.name) == "STM") {
        EXPECT_EQ(r.sub.method, 0x33);
        EXPECT_LT(r.sub.packSize, stm.data.size());
        GrowArray<byte> data;
        EXPECT_TRUE(r.ReadSubData(&data, nullptr));
        EXPECT_TRUE(Bytes(data.Data(), data.Data() + data.Size()) == stm.data);
        packedSubs++;
      }
      r.SeekToNext();
    }
    EXPECT_EQ(packedSubs, 1);
  }
  EXPECT_EQ(ui.state.Reporter.exitCode, 0);
  unlink(path.c_str());
  rmdir(dir);
}

TEST(QuvpackLz, RejectsUnknownLevels) {
  EXPECT_THROW(quvw::LzPacker(0), std::invalid_argument);
  EXPECT_THROW(quvw::LzPacker(6), std::invalid_argument);
  EXPECT_THROW(quvw::MakePacker(0x36), std::invalid_argument);
  EXPECT_EQ(quvw::MakePacker(0x31)->Method(), 0x31);
}

}  // namespace
