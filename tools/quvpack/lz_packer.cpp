#include "tools/quvpack/lz_packer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace quvw {

namespace {

constexpr uint32_t kWindowSize = 0x400000;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kMaxDistance = kWindowSize;  // the last distance slot ends exactly at the window size
constexpr uint32_t kMaxMatch = 257;             // longest length every match symbol can carry
constexpr int kMainSymbols = 299, kDistSymbols = 60, kLowSymbols = 17, kRepSymbols = 28, kPreSymbols = 20;
constexpr int kMainAt = 0, kDistAt = 299, kLowAt = 359, kRepAt = 376, kTableSize = 404;
constexpr int kMaxCodeLength = 15;
constexpr int kEndOfBlock = 256, kRepeatLastSymbol = 258, kRepeatSymbol = 259, kShortSymbol = 263, kMatchSymbol = 271;
// Distances from which a new match is one (two) bytes longer than its length code says.
constexpr uint32_t kLongDistance1 = 0x2000, kLongDistance2 = 0x40000;
static_assert(kMainAt + kMainSymbols == kDistAt && kDistAt + kDistSymbols == kLowAt &&
                  kLowAt + kLowSymbols == kRepAt && kRepAt + kRepSymbols == kTableSize,
              "the four alphabets share one list of code lengths");

const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};

// Length and distance slots.
struct Slots {
  uint32_t lenBase[28];
  uint8_t lenBits[28];
  uint8_t lenSlot[256];  // length code (0..255) -> slot
  uint32_t distBase[60];
  uint8_t distBits[60];
  Slots() {
    uint32_t base = 0;
    for (int s = 0; s < 28; s++) {
      lenBits[s] = static_cast<uint8_t>(s < 8 ? 0 : (s - 4) / 4);
      lenBase[s] = base;
      for (uint32_t v = 0; v < (1u << lenBits[s]); v++) lenSlot[base + v] = static_cast<uint8_t>(s);
      base += 1u << lenBits[s];
    }
    // 4 slots without extra bits, two each with 1..15 bits, 14 with 16 bits and 12 with 18 bits.
    int s = 0;
    base = 0;
    auto add = [&](int count, int bits) {
      for (int i = 0; i < count; i++, s++) {
        distBase[s] = base;
        distBits[s] = static_cast<uint8_t>(bits);
        base += 1u << bits;
      }
    };
    add(4, 0);
    for (int e = 1; e <= 15; e++) add(2, e);
    add(14, 16);
    add(12, 18);
    if (s != 60 || base != kWindowSize) std::abort();
  }
  // Slot of a distance - 1.
  int DistSlot(uint32_t v) const {
    if (v < 4) return static_cast<int>(v);
    if (v < 0x20000) {
      int top = 31 - __builtin_clz(v);
      return 2 * top + static_cast<int>((v >> (top - 1)) & 1);
    }
    if (v < 0x100000) return 34 + static_cast<int>((v - 0x20000) >> 16);
    return 48 + static_cast<int>((v - 0x100000) >> 18);
  }
};
const Slots& Tab() {
  static const Slots slots;
  return slots;
}

int ShortSlot(uint32_t v) {  // v = distance - 1, below 256
  int s = 0;
  while (s < 7 && v >= kShortBase[s + 1]) s++;
  return s;
}

uint32_t LengthAdjust(uint32_t dist) { return (dist >= kLongDistance1 ? 1u : 0u) + (dist >= kLongDistance2 ? 1u : 0u); }

// ---- Bits and codes -----------------------------------------------------------------------------------------

// Writes bit fields most significant bit first.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    if (bits == 0) return;
    acc_ = (acc_ << bits) | (value & ((1u << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  void Align() {
    if (count_ > 0) Put(0, 8 - count_);
  }
  std::vector<uint8_t>& Finish() {
    Align();
    return out_;
  }

 private:
  uint64_t acc_ = 0;
  int count_ = 0;
  std::vector<uint8_t> out_;
};

// Huffman code lengths of at most maxLen bits; unused symbols get 0, a single used symbol gets length 1.
void BuildLengths(const uint32_t* freq, int n, int maxLen, uint8_t* lens) {
  std::fill(lens, lens + n, 0);
  std::vector<std::pair<uint32_t, int>> syms;
  for (int i = 0; i < n; i++)
    if (freq[i]) syms.emplace_back(freq[i], i);
  const int m = static_cast<int>(syms.size());
  if (m == 0) return;
  if (m == 1) {
    lens[syms[0].second] = 1;
    return;
  }
  std::sort(syms.begin(), syms.end());
  // Two-queue Huffman construction: leaves in sorted order, internal nodes in the order they are made (their
  // weights never decrease).
  std::vector<uint64_t> weight(2 * m);
  std::vector<int> parent(2 * m, 0);
  for (int i = 0; i < m; i++) weight[i] = syms[i].first;
  int leaf = 0, node = m;
  for (int k = m; k < 2 * m - 1; k++) {
    int pick[2];
    for (int& x : pick) {
      if (leaf < m && (node >= k || weight[leaf] <= weight[node]))
        x = leaf++;
      else
        x = node++;
    }
    weight[k] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = k;
  }
  std::vector<int> depth(2 * m - 1, 0);
  for (int k = 2 * m - 3; k >= 0; k--) depth[k] = depth[parent[k]] + 1;
  // Count the lengths, folding everything deeper than maxLen into maxLen, then restore a complete code by
  // moving leaves down from shorter lengths.
  int count[kMaxCodeLength + 2] = {};
  for (int i = 0; i < m; i++) count[std::min(depth[i], maxLen)]++;
  uint32_t total = 0;
  for (int len = 1; len <= maxLen; len++) total += static_cast<uint32_t>(count[len]) << (maxLen - len);
  while (total > (1u << maxLen)) {
    count[maxLen]--;
    for (int len = maxLen - 1; len > 0; len--) {
      if (count[len]) {
        count[len]--;
        count[len + 1] += 2;
        break;
      }
    }
    total--;
  }
  // The least frequent symbols (front of syms) take the longest codes.
  int i = 0;
  for (int len = maxLen; len >= 1; len--)
    for (int c = 0; c < count[len]; c++) lens[syms[i++].second] = static_cast<uint8_t>(len);
}

// Canonical codes: shorter codes first, within one length in symbol order.
void MakeCodes(const uint8_t* lens, int n, uint16_t* codes) {
  int count[kMaxCodeLength + 1] = {};
  for (int i = 0; i < n; i++) count[lens[i]]++;
  count[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; len++) next[len + 1] = (next[len] + count[len]) << 1;
  for (int i = 0; i < n; i++)
    if (lens[i]) codes[i] = static_cast<uint16_t>(next[lens[i]]++);
}

// Frequencies of the four alphabets, indexed like the shared list of code lengths.
struct Freqs {
  uint32_t f[kTableSize];
  Freqs() { Clear(); }
  void Clear() { std::fill(f, f + kTableSize, 0u); }
  void Add(const Freqs& o) {
    for (int i = 0; i < kTableSize; i++) f[i] += o.f[i];
  }
};

// Code lengths and codes of the four alphabets.
struct Tables {
  uint8_t lens[kTableSize];
  uint16_t codes[kTableSize];
  void Build(const Freqs& fr) {
    const int at[4] = {kMainAt, kDistAt, kLowAt, kRepAt}, n[4] = {kMainSymbols, kDistSymbols, kLowSymbols, kRepSymbols};
    for (int t = 0; t < 4; t++) {
      BuildLengths(fr.f + at[t], n[t], kMaxCodeLength, lens + at[t]);
      MakeCodes(lens + at[t], n[t], codes + at[t]);
    }
  }
  bool Covers(const Freqs& fr) const {
    for (int i = 0; i < kTableSize; i++)
      if (fr.f[i] && !lens[i]) return false;
    return true;
  }
  uint64_t Cost(const Freqs& fr) const {
    uint64_t bits = 0;
    for (int i = 0; i < kTableSize; i++) bits += static_cast<uint64_t>(fr.f[i]) * lens[i];
    return bits;
  }
};

// ---- Table blocks ---------------------------------------------------------------------------------------------

struct LengthSymbol {
  uint8_t sym, extraBits;
  uint8_t extra;
};

// The code-length list as pre-table symbols: 0..15 add to the base length (mod 16), 16/17 repeat the previous
// length 3..10 / 11..138 times, 18/19 write 3..10 / 11..138 zeros.
std::vector<LengthSymbol> LengthSymbols(const uint8_t* lens, const uint8_t* base) {
  std::vector<LengthSymbol> out;
  int i = 0;
  while (i < kTableSize) {
    const uint8_t v = lens[i];
    int run = 1;
    if (v == 0) {
      while (i + run < kTableSize && run < 138 && lens[i + run] == 0) run++;
      if (run >= 3) {
        if (run <= 10)
          out.push_back({18, 3, static_cast<uint8_t>(run - 3)});
        else
          out.push_back({19, 7, static_cast<uint8_t>(run - 11)});
        i += run;
        continue;
      }
    }
    // A repeat needs a previous length; the first entry never starts one.
    if (i > 0 && v == lens[i - 1]) {
      run = 1;
      while (i + run < kTableSize && run < 138 && lens[i + run] == v) run++;
      if (run >= 3) {
        if (run <= 10)
          out.push_back({16, 3, static_cast<uint8_t>(run - 3)});
        else
          out.push_back({17, 7, static_cast<uint8_t>(run - 11)});
        i += run;
        continue;
      }
    }
    out.push_back({static_cast<uint8_t>((v - base[i]) & 15), 0, 0});
    i++;
  }
  return out;
}

struct TableBlock {
  bool delta = false;
  std::vector<LengthSymbol> syms;
  uint8_t preLens[kPreSymbols];
  uint16_t preCodes[kPreSymbols];
  uint64_t bits = 0;
};

// Writing the 20 pre-table lengths in 4 bits each; 15 escapes: 15 0 is length 15, 15 Z writes Z + 2 zeros.
template <class Put>
void PutPreLengths(const uint8_t* pre, Put put) {
  int i = 0;
  while (i < kPreSymbols) {
    if (pre[i] == 0) {
      int run = 1;
      while (i + run < kPreSymbols && run < 17 && pre[i + run] == 0) run++;
      if (run >= 3) {
        put(15, 4);
        put(static_cast<uint32_t>(run - 2), 4);
        i += run;
        continue;
      }
    }
    put(pre[i], 4);
    if (pre[i] == 15) put(0, 4);
    i++;
  }
}

TableBlock PlanTableBlock(const uint8_t* lens, const uint8_t* prevLens) {
  static const uint8_t kZero[kTableSize] = {};
  TableBlock best;
  for (int delta = 0; delta < 2; delta++) {
    TableBlock tb;
    tb.delta = delta != 0;
    tb.syms = LengthSymbols(lens, delta ? prevLens : kZero);
    uint32_t freq[kPreSymbols] = {};
    for (const LengthSymbol& s : tb.syms) freq[s.sym]++;
    BuildLengths(freq, kPreSymbols, kMaxCodeLength, tb.preLens);
    MakeCodes(tb.preLens, kPreSymbols, tb.preCodes);
    uint64_t bits = 2;
    PutPreLengths(tb.preLens, [&](uint32_t, int n) { bits += static_cast<uint64_t>(n); });
    for (const LengthSymbol& s : tb.syms) bits += tb.preLens[s.sym] + s.extraBits;
    tb.bits = bits;
    if (delta == 0 || tb.bits < best.bits) best = std::move(tb);
  }
  return best;
}

void WriteTableBlock(BitWriter& bw, const TableBlock& tb) {
  bw.Align();
  bw.Put(0, 1);  // an LZ block
  bw.Put(tb.delta ? 1 : 0, 1);
  PutPreLengths(tb.preLens, [&](uint32_t v, int n) { bw.Put(v, n); });
  for (const LengthSymbol& s : tb.syms) {
    bw.Put(tb.preCodes[s.sym], tb.preLens[s.sym]);
    bw.Put(s.extra, s.extraBits);
  }
}

// ---- Tokens and their symbols -------------------------------------------------------------------------------

enum TokenKind : uint8_t { kLiteral, kRepeatLast, kRepeat, kShort, kNew, kFilter };
constexpr int kFilterSymbol = 257;

struct Token {
  uint8_t kind;
  uint8_t slot;     // kRepeat: index of the previous distance
  uint16_t length;  // matches
  uint32_t value;   // literal byte or distance
};
static_assert(sizeof(Token) == 8, "tokens are kept for whole blocks");

// The decoder's low-distance state: the low four bits of the last long distance and the count of long
// distances that still take them without a symbol.
struct LowState {
  uint32_t prevLowDist = 0;
  int lowDistRepeat = 0;
};

bool IsLongNew(const Token& t, uint32_t& low) {
  if (t.kind != kNew) return false;
  const uint32_t v = t.value - 1;
  if (Tab().DistSlot(v) <= 9) return false;
  low = v & 15;
  return true;
}

// For every long new match: how many long new matches from it on (itself included, at most 16) have the same
// low four bits. The repeat code covers 16 of them and may only be used when all of them follow.
std::vector<uint8_t> LowRuns(const Token* t, size_t n) {
  std::vector<uint8_t> run(n, 0);
  uint32_t nextLow = 16;
  int nextRun = 0;
  for (size_t i = n; i-- > 0;) {
    uint32_t low;
    if (!IsLongNew(t[i], low)) continue;
    nextRun = low == nextLow ? std::min(nextRun + 1, 16) : 1;
    nextLow = low;
    run[i] = static_cast<uint8_t>(nextRun);
  }
  return run;
}

// Turns tokens into symbols and extra bits, in the order the decoder reads them.
template <class Sink>
void Walk(const Token* t, size_t n, const uint8_t* lowRun, LowState& ls, Sink& sink) {
  const Slots& tab = Tab();
  for (size_t i = 0; i < n; i++) {
    const Token& tok = t[i];
    switch (tok.kind) {
      case kLiteral:
        sink.Sym(kMainAt + static_cast<int>(tok.value));
        break;
      case kRepeatLast:
        sink.Sym(kMainAt + kRepeatLastSymbol);
        break;
      case kFilter:  // value: index of the record, whose bytes follow the symbol as 8-bit fields
        sink.Sym(kMainAt + kFilterSymbol);
        sink.Record(tok.value);
        break;
      case kRepeat: {
        sink.Sym(kMainAt + kRepeatSymbol + tok.slot);
        const uint32_t code = tok.length - 2u;
        const int s = tab.lenSlot[code];
        sink.Sym(kRepAt + s);
        sink.Extra(code - tab.lenBase[s], tab.lenBits[s]);
        break;
      }
      case kShort: {
        const uint32_t v = tok.value - 1;
        const int s = ShortSlot(v);
        sink.Sym(kMainAt + kShortSymbol + s);
        sink.Extra(v - kShortBase[s], kShortBits[s]);
        break;
      }
      case kNew: {
        const uint32_t code = tok.length - 3u - LengthAdjust(tok.value);
        const int s = tab.lenSlot[code];
        sink.Sym(kMainAt + kMatchSymbol + s);
        sink.Extra(code - tab.lenBase[s], tab.lenBits[s]);
        const uint32_t v = tok.value - 1;
        const int d = tab.DistSlot(v);
        sink.Sym(kDistAt + d);
        const int e = tab.distBits[d];
        const uint32_t extra = v - tab.distBase[d];
        if (e == 0) break;
        if (d <= 9) {
          sink.Extra(extra, e);
          break;
        }
        if (e > 4) sink.Extra(extra >> 4, e - 4);
        const uint32_t low = extra & 15;
        if (ls.lowDistRepeat > 0) {
          ls.lowDistRepeat--;  // LowRuns guarantees low == prevLowDist here
        } else if (low == ls.prevLowDist && lowRun[i] >= 16) {
          sink.Sym(kLowAt + 16);
          ls.lowDistRepeat = 15;
        } else {
          sink.Sym(kLowAt + static_cast<int>(low));
          ls.prevLowDist = low;
        }
        break;
      }
    }
  }
}

struct CountSink {
  Freqs& fr;
  void Sym(int i) { fr.f[i]++; }
  void Extra(uint32_t, int) {}
  void Record(uint32_t) {}
};

struct WriteSink {
  BitWriter& bw;
  const Tables& tb;
  const std::vector<FilterRecordAt>* records;
  void Sym(int i) { bw.Put(tb.codes[i], tb.lens[i]); }
  void Extra(uint32_t v, int n) { bw.Put(v, n); }
  void Record(uint32_t index) {
    for (uint8_t b : (*records)[index].record) bw.Put(b, 8);
  }
};

Freqs CountTokens(const Token* t, size_t n, LowState ls) {
  Freqs fr;
  std::vector<uint8_t> runs = LowRuns(t, n);
  CountSink sink{fr};
  Walk(t, n, runs.data(), ls, sink);
  return fr;
}

// ---- Levels -------------------------------------------------------------------------------------------------

struct Level {
  int chain;             // hash-chain candidates looked at per position
  uint32_t good;         // once a match is this long, only a quarter of the chain is looked at
  uint32_t nice;         // a match this long is taken at once
  uint32_t lazy;         // look one position ahead before taking a match shorter than this
  size_t segmentTokens;  // tokens per segment; segments are merged into blocks while that pays
  int hashBits;          // of the 4-byte hash chains
};
const Level kLevels[6] = {
    {0, 0, 0, 0, 0, 0},
    {4, 8, 32, 0, 1 << 15, 18},
    {12, 16, 64, 16, 1 << 15, 19},
    {24, 32, 128, 32, 1 << 14, 20},
    {128, 64, kMaxMatch, 128, 1 << 13, 20},
    {512, 128, kMaxMatch, kMaxMatch, 1 << 12, 20},
};
constexpr int kHash3Bits = 16;
constexpr size_t kMaxBlockTokens = 1 << 20;
// Window positions are 32-bit: history and the entry being packed must stay below this.
constexpr size_t kMaxHistory = 0xF0000000u;

}  // namespace

// ---- The packer's state -----------------------------------------------------------------------------------------

struct LzPacker::Impl {
  int level;
  Level lv;
  // Everything the decoder will have seen since the stream's start (the front may be dropped beyond the
  // window), followed by the current entry.
  std::vector<uint8_t> hist;
  // Hash chains of 4-byte strings over hist positions, stored as position + 1 (0: none). `prev` is indexed by
  // the position modulo the window; it is only read for positions that were inserted.
  // The tables come from calloc: large blocks are mapped zero pages, so a packer that sees one small entry
  // touches little of them.
  uint32_t* head = nullptr;
  uint32_t* prev = nullptr;
  uint32_t* head3 = nullptr;  // last position + 1 of every 3-byte hash, for 3-byte matches
  uint32_t* last2 = nullptr;  // last position + 1 of every 2-byte pair, for short-distance matches
  size_t inserted = 0;          // positions below this are in the chains

  // The decoder's state, mirrored: match history, low-distance state, code lengths of the last table block,
  // whether it holds valid tables.
  uint32_t oldDist[4] = {};
  uint32_t lastDist = 0, lastLength = 0;
  LowState low;
  uint8_t prevLens[kTableSize] = {};
  Tables cur;
  bool tablesValid = false;
  // Filter records of the entry being coded, and where that entry starts in hist.
  const std::vector<FilterRecordAt>* records = nullptr;
  size_t nextRecord = 0;
  size_t entryBegin = 0;

  explicit Impl(int lvl) : level(lvl), lv(kLevels[lvl]) {
    head = Table(size_t(1) << lv.hashBits);
    prev = Table(kWindowSize);
    head3 = Table(size_t(1) << kHash3Bits);
    last2 = Table(size_t(1) << 16);
  }
  ~Impl() {
    for (uint32_t* t : {head, prev, head3, last2}) std::free(t);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static uint32_t* Table(size_t n) {
    auto* t = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    if (!t) throw std::bad_alloc();
    return t;
  }

  void ResetStream() {
    if (inserted > 0) {
      std::fill(head, head + (size_t(1) << lv.hashBits), 0u);
      std::fill(head3, head3 + (size_t(1) << kHash3Bits), 0u);
      std::fill(last2, last2 + (size_t(1) << 16), 0u);
    }
    hist.clear();
    inserted = 0;
    std::fill(oldDist, oldDist + 4, 0u);
    lastDist = lastLength = 0;
    low = LowState();
    std::fill(prevLens, prevLens + kTableSize, 0);
    tablesValid = false;
  }

  // Appends an entry's bytes; drops history far behind the window first (by whole windows, so the chain
  // slots stay where they are).
  void Append(const uint8_t* data, size_t size) {
    const size_t start = hist.size();
    if (start > 16 * size_t(kWindowSize)) {
      const size_t shift = (start - kWindowSize) / kWindowSize * kWindowSize;
      hist.erase(hist.begin(), hist.begin() + static_cast<std::ptrdiff_t>(shift));
      auto rebase = [shift](uint32_t& v) { v = v > shift ? static_cast<uint32_t>(v - shift) : 0; };
      for (size_t i = 0; i < (size_t(1) << lv.hashBits); i++) rebase(head[i]);
      for (size_t i = 0; i < (size_t(1) << kHash3Bits); i++) rebase(head3[i]);
      for (size_t i = 0; i < (size_t(1) << 16); i++) rebase(last2[i]);
      for (size_t i = 0; i < kWindowSize; i++) rebase(prev[i]);
      inserted -= shift;
    }
    if (hist.size() + size > kMaxHistory) throw std::length_error("an entry of more than 3.75 GiB cannot be packed with LZ");
    hist.insert(hist.end(), data, data + size);
  }

  uint32_t Hash4(const uint8_t* p) const {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return (x * 2654435761u) >> (32 - lv.hashBits);
  }
  static uint32_t Hash3(const uint8_t* p) {
    const uint32_t x = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    return (x * 2654435761u) >> (32 - kHash3Bits);
  }
  static uint32_t Pair(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

  void InsertUpTo(size_t upTo) {
    const uint8_t* b = hist.data();
    const size_t size = hist.size();
    for (; inserted < upTo && inserted + 3 < size; inserted++) {
      const uint32_t h = Hash4(b + inserted);
      prev[inserted & kWindowMask] = head[h];
      head[h] = static_cast<uint32_t>(inserted + 1);
      head3[Hash3(b + inserted)] = static_cast<uint32_t>(inserted + 1);
      last2[Pair(b + inserted)] = static_cast<uint32_t>(inserted + 1);
    }
  }

  static uint32_t MatchLen(const uint8_t* a, const uint8_t* b, uint32_t max) {
    uint32_t n = 0;
    while (n + 8 <= max) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < max && a[n] == b[n]) n++;
    return n;
  }

  struct Candidate {
    uint8_t kind = kLiteral, slot = 0;
    uint32_t len = 0, dist = 0;
    int gain = 0;  // estimated bits saved against coding the bytes as literals
  };

  static int Gain(uint8_t kind, uint32_t slot, uint32_t len, uint32_t dist) {
    const Slots& tab = Tab();
    int cost = 0;
    switch (kind) {
      case kRepeatLast: cost = 5; break;
      case kRepeat: cost = 7 + static_cast<int>(slot) + 3 + tab.lenBits[tab.lenSlot[len - 2]]; break;
      case kShort: cost = 9 + kShortBits[ShortSlot(dist - 1)]; break;
      case kNew: {
        const uint32_t code = len - 3 - LengthAdjust(dist);
        cost = 8 + tab.lenBits[tab.lenSlot[code]] + 5 + tab.distBits[tab.DistSlot(dist - 1)];
        break;
      }
      default: return 0;
    }
    return static_cast<int>(len) * 8 - cost;
  }

  void Consider(Candidate& best, uint8_t kind, uint32_t slot, uint32_t len, uint32_t dist) {
    const int g = Gain(kind, slot, len, dist);
    if (g > best.gain || (g == best.gain && g > 0 && len > best.len)) {
      best.kind = kind;
      best.slot = static_cast<uint8_t>(slot);
      best.len = len;
      best.dist = dist;
      best.gain = g;
    }
  }

  bool IsOldDist(uint32_t d) const { return d == oldDist[0] || d == oldDist[1] || d == oldDist[2] || d == oldDist[3]; }

  // The most profitable match at p (all positions below p must be inserted), or a literal (len 0).
  Candidate FindBest(size_t p, size_t end) {
    Candidate best;
    const uint32_t maxLen = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, end - p));
    if (maxLen < 2) return best;
    const uint8_t* b = hist.data();
    const uint8_t* cur = b + p;
    const uint32_t maxDist = static_cast<uint32_t>(std::min<size_t>(kMaxDistance, p));
    if (lastLength && lastLength <= maxLen && lastDist <= maxDist &&
        MatchLen(cur, cur - lastDist, lastLength) == lastLength)
      Consider(best, kRepeatLast, 0, lastLength, lastDist);
    for (uint32_t k = 0; k < 4; k++) {
      const uint32_t d = oldDist[k];
      if (d == 0 || d > maxDist) continue;
      bool seen = false;
      for (uint32_t j = 0; j < k; j++) seen |= oldDist[j] == d;
      if (seen) continue;
      const uint32_t len = MatchLen(cur, cur - d, maxLen);
      if (len >= 2) Consider(best, kRepeat, k, len, d);
    }
    if (best.len >= lv.nice) return best;
    uint32_t newLen = 2;  // longest new match looked at so far
    if (maxLen >= 3) {
      // The most recent 3-byte string first; the chains below hold 4-byte strings.
      const uint32_t c3 = head3[Hash3(cur)];
      if (c3) {
        const uint32_t d = static_cast<uint32_t>(p - (c3 - 1));
        if (d <= maxDist) {
          const uint32_t len = MatchLen(cur, cur - d, maxLen);
          if (len >= 3) {
            newLen = len;
            if (len >= 3 + LengthAdjust(d) && !IsOldDist(d)) Consider(best, kNew, 0, len, d);
          }
        }
      }
    }
    if (maxLen >= 4 && newLen < lv.nice && newLen < maxLen) {
      uint32_t cand = head[Hash4(cur)];
      int chain = best.len >= lv.good ? lv.chain / 4 : lv.chain;
      for (; cand && chain > 0; chain--) {
        const size_t c = cand - 1;
        const uint32_t d = static_cast<uint32_t>(p - c);
        if (d > maxDist) break;
        cand = prev[c & kWindowMask];
        if (b[c + newLen] != cur[newLen]) continue;
        const uint32_t len = MatchLen(cur, b + c, maxLen);
        if (len <= newLen) continue;
        newLen = len;
        if (len >= lv.good) chain = std::min(chain, lv.chain / 4 + 1);
        if (len >= 3 + LengthAdjust(d) && !IsOldDist(d)) Consider(best, kNew, 0, len, d);
        if (len >= lv.nice || len >= maxLen) break;
      }
    }
    if (best.len < 3) {
      const uint32_t c = last2[Pair(cur)];
      if (c) {
        const uint32_t d = static_cast<uint32_t>(p - (c - 1));
        if (d <= 256 && d <= maxDist && !IsOldDist(d) && cur[-static_cast<ptrdiff_t>(d)] == cur[0] &&
            cur[1 - static_cast<ptrdiff_t>(d)] == cur[1])
          Consider(best, kShort, 0, 2, d);
      }
    }
    return best;
  }

  void PushDist(uint32_t d) {
    oldDist[3] = oldDist[2];
    oldDist[2] = oldDist[1];
    oldDist[1] = oldDist[0];
    oldDist[0] = d;
  }

  // Records a token and updates the match history as the decoder will.
  void Emit(const Candidate& c, std::vector<Token>& out) {
    Token t{c.kind, c.slot, static_cast<uint16_t>(c.len), c.dist};
    switch (c.kind) {
      case kRepeatLast: break;
      case kRepeat: {
        const uint32_t d = oldDist[c.slot];
        for (uint32_t k = c.slot; k > 0; k--) oldDist[k] = oldDist[k - 1];
        oldDist[0] = d;
        lastDist = d;
        lastLength = c.len;
        break;
      }
      case kShort:
      case kNew:
        PushDist(c.dist);
        lastDist = c.dist;
        lastLength = c.len;
        break;
      default: break;
    }
    out.push_back(t);
  }

  // Parses from p up to end, at most maxTokens tokens (a few more when a lazy step adds a literal).
  void ParseSegment(size_t& p, size_t entryEnd, size_t maxTokens, std::vector<Token>& out) {
    const uint8_t* b = hist.data();
    while (p < entryEnd && out.size() < maxTokens) {
      // Filter records go before the byte they name; no match crosses a record, so the decoder reads it
      // with its write position at that byte.
      while (nextRecord < records->size() && entryBegin + (*records)[nextRecord].offset <= p) {
        out.push_back(Token{kFilter, 0, 0, static_cast<uint32_t>(nextRecord)});
        nextRecord++;
      }
      const size_t end =
          nextRecord < records->size() ? std::min(entryEnd, entryBegin + (*records)[nextRecord].offset) : entryEnd;
      InsertUpTo(p);
      Candidate cur = FindBest(p, end);
      if (lv.lazy) {
        while (cur.len > 0 && cur.len < lv.lazy && p + 1 < end) {
          InsertUpTo(p + 1);
          Candidate next = FindBest(p + 1, end);
          if (next.gain <= cur.gain + 2) break;
          out.push_back(Token{kLiteral, 0, 0, b[p]});
          p++;
          cur = next;
        }
      }
      if (cur.len == 0) {
        out.push_back(Token{kLiteral, 0, 0, b[p]});
        p++;
      } else {
        Emit(cur, out);
        p += cur.len;
      }
    }
  }

  // Writes a run of tokens with the current tables.
  void WriteTokens(BitWriter& bw, const Token* t, size_t n) {
    std::vector<uint8_t> runs = LowRuns(t, n);
    WriteSink sink{bw, cur, records};
    Walk(t, n, runs.data(), low, sink);
  }

  // Header bits of a table block for these frequencies (built afresh).
  uint64_t FreshCost(const Freqs& fr) {
    Freqs withEnd = fr;
    withEnd.f[kMainAt + kEndOfBlock]++;
    Tables t;
    t.Build(withEnd);
    return PlanTableBlock(t.lens, prevLens).bits + t.Cost(withEnd);
  }

  // Writes a block: the switch to new tables when the decoder holds tables, the table block, the tokens.
  void WriteBlock(BitWriter& bw, bool& haveTables, const std::vector<Token>& block) {
    if (haveTables) {
      WriteSink{bw, cur, records}.Sym(kMainAt + kEndOfBlock);
      bw.Put(1, 1);  // new tables follow within the entry
    }
    low = LowState();  // a table block resets the low-distance state
    Freqs fr = CountTokens(block.data(), block.size(), low);
    fr.f[kMainAt + kEndOfBlock]++;
    cur.Build(fr);
    WriteTableBlock(bw, PlanTableBlock(cur.lens, prevLens));
    std::copy(cur.lens, cur.lens + kTableSize, prevLens);
    WriteTokens(bw, block.data(), block.size());
    haveTables = true;
    tablesValid = true;
  }

  std::vector<uint8_t> EncodeEntry(size_t begin, size_t end, bool solid) {
    BitWriter bw;
    // With tables kept from the previous entry, the decoder starts on symbols right away.
    bool haveTables = solid && tablesValid;
    bool keeping = haveTables;
    std::vector<Token> block, seg;
    Freqs blockFreq;
    uint64_t blockCost = 0;
    size_t p = begin;
    while (p < end) {
      seg.clear();
      ParseSegment(p, end, lv.segmentTokens, seg);
      if (keeping) {
        // Go on with the previous entry's tables while they cost less than a fresh table block.
        Freqs exact = CountTokens(seg.data(), seg.size(), low);
        if (cur.Covers(exact) && cur.Cost(exact) <= FreshCost(exact) + cur.lens[kMainAt + kEndOfBlock] + 1) {
          WriteTokens(bw, seg.data(), seg.size());
          continue;
        }
        keeping = false;
      }
      Freqs segFreq = CountTokens(seg.data(), seg.size(), LowState());
      const uint64_t segCost = FreshCost(segFreq);
      if (!block.empty()) {
        Freqs merged = blockFreq;
        merged.Add(segFreq);
        const uint64_t mergedCost = FreshCost(merged);
        if (mergedCost <= blockCost + segCost + 8 && block.size() + seg.size() <= kMaxBlockTokens) {
          block.insert(block.end(), seg.begin(), seg.end());
          blockFreq = merged;
          blockCost = mergedCost;
          continue;
        }
        WriteBlock(bw, haveTables, block);
        block.clear();
      }
      block.swap(seg);
      blockFreq = segFreq;
      blockCost = segCost;
    }
    // An entry that the decoder opens with a table block gets one even when it has no data.
    if (!block.empty() || !haveTables) WriteBlock(bw, haveTables, block);
    // End of the entry; the next entry of a solid stream keeps these tables.
    WriteSink{bw, cur, records}.Sym(kMainAt + kEndOfBlock);
    bw.Put(0, 2);
    tablesValid = true;
    return std::move(bw.Finish());
  }
};

LzPacker::LzPacker(int level) : impl_(), method_(static_cast<uint8_t>(0x30 + level)) {
  if (level < 1 || level > 5) throw std::invalid_argument("the LZ level must be 1 to 5");
  impl_ = std::make_unique<Impl>(level);
}

LzPacker::~LzPacker() = default;

std::vector<uint8_t> LzPacker::Pack(const uint8_t* data, size_t size, bool solid) {
  return PackWithRecords(data, size, solid, {});
}

std::vector<uint8_t> LzPacker::PackWithRecords(const uint8_t* data, size_t size, bool solid,
                                               const std::vector<FilterRecordAt>& records) {
  Impl& s = *impl_;
  s.records = &records;
  s.nextRecord = 0;
  method_ = static_cast<uint8_t>(0x30 + s.level);
  if (!solid) s.ResetStream();
  if (!solid && storeFallback_ && size > kMaxHistory) {
    method_ = 0x30;  // too large for one stream's positions: stored
    return std::vector<uint8_t>(data, data + size);
  }
  s.Append(data, size);
  const size_t start = s.hist.size() - size;
  s.entryBegin = start;
  std::vector<uint8_t> out = s.EncodeEntry(start, s.hist.size(), solid);
  if (!solid && storeFallback_ && size > 0 && out.size() >= size) {
    // Stored: the decoder never sees this entry, so the next one starts a fresh stream.
    s.ResetStream();
    method_ = 0x30;
    return std::vector<uint8_t>(data, data + size);
  }
  return out;
}

}  // namespace quvw
