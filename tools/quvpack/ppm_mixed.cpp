#include "tools/quvpack/ppm_mixed.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace quvw {

namespace {

constexpr int kMainSymbols = 299, kAllLengths = 404, kPreSymbols = 20, kMaxCodeLength = 15;
constexpr int kEndOfBlock = 256;

// Most significant bit first, as the decoder reads.
class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) {
        out_.push_back(acc_);
        acc_ = 0;
        used_ = 0;
      }
    }
  }
  void Align() {
    if (used_) Put(0, 8 - used_);
  }

 private:
  std::vector<uint8_t>& out_;
  uint8_t acc_ = 0;
  int used_ = 0;
};

// Huffman code lengths of at most `maxLen` bits; every symbol with a non-zero count gets a code, and at
// least two symbols do (a one-symbol code would have no complete prefix set).
std::vector<uint8_t> CodeLengths(std::vector<uint32_t> freq, int maxLen) {
  int used = 0;
  for (uint32_t f : freq) used += f != 0;
  for (size_t i = 0; used < 2 && i < freq.size(); i++)
    if (freq[i] == 0) freq[i] = 1, used++;
  for (;;) {
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    std::vector<int> parent(freq.size() * 2, -1);
    for (size_t i = 0; i < freq.size(); i++)
      if (freq[i]) heap.push({freq[i], static_cast<int>(i)});
    int next = static_cast<int>(freq.size());
    while (heap.size() > 1) {
      Node a = heap.top();
      heap.pop();
      Node b = heap.top();
      heap.pop();
      parent[a.second] = parent[b.second] = next;
      heap.push({a.first + b.first, next++});
    }
    std::vector<uint8_t> lens(freq.size(), 0);
    int longest = 0;
    for (size_t i = 0; i < freq.size(); i++) {
      if (!freq[i]) continue;
      int d = 0;
      for (int p = static_cast<int>(i); parent[p] != -1; p = parent[p]) d++;
      lens[i] = static_cast<uint8_t>(d);
      longest = std::max(longest, d);
    }
    if (longest <= maxLen) return lens;
    for (uint32_t& f : freq)
      if (f) f = (f + 1) / 2;  // flatten the distribution until the code fits
  }
}

// Canonical codes: shorter codes first, equal lengths in symbol order.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lens) {
  std::vector<uint32_t> codes(lens.size(), 0);
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; len++) {
    for (size_t s = 0; s < lens.size(); s++)
      if (lens[s] == len) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

}  // namespace

void AppendLiteralLzBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size, bool entryEnds) {
  std::vector<uint32_t> freq(kMainSymbols, 0);
  for (size_t i = 0; i < size; i++) freq[data[i]]++;
  freq[kEndOfBlock]++;
  std::vector<uint8_t> lens(kAllLengths, 0);
  const std::vector<uint8_t> mainLens = CodeLengths(freq, kMaxCodeLength);
  std::copy(mainLens.begin(), mainLens.end(), lens.begin());

  // The 404 lengths as pre-table symbols: 0-15 a length (no delta base), 18 and 19 runs of zeros.
  struct PreSym {
    int sym, extraBits;
    uint32_t extra;
  };
  std::vector<PreSym> seq;
  for (int i = 0; i < kAllLengths;) {
    if (lens[i] != 0) {
      seq.push_back({lens[i], 0, 0});
      i++;
      continue;
    }
    int run = 0;
    while (i + run < kAllLengths && lens[i + run] == 0 && run < 138) run++;
    if (run >= 11) {
      seq.push_back({19, 7, static_cast<uint32_t>(run - 11)});
    } else if (run >= 3) {
      seq.push_back({18, 3, static_cast<uint32_t>(run - 3)});
    } else {
      run = 1;
      seq.push_back({0, 0, 0});
    }
    i += run;
  }
  std::vector<uint32_t> preFreq(kPreSymbols, 0);
  for (const PreSym& p : seq) preFreq[p.sym]++;
  const std::vector<uint8_t> preLens = CodeLengths(preFreq, kMaxCodeLength);
  const std::vector<uint32_t> preCodes = CanonicalCodes(preLens);
  const std::vector<uint32_t> mainCodes = CanonicalCodes(mainLens);

  BitSink bits(out);
  bits.Put(0, 2);  // an LZ block; no delta base for the lengths
  for (int i = 0; i < kPreSymbols; i++) {
    bits.Put(preLens[i], 4);
    if (preLens[i] == 15) bits.Put(0, 4);  // 15 followed by 0 is the length 15 itself
  }
  for (const PreSym& p : seq) {
    bits.Put(preCodes[p.sym], preLens[p.sym]);
    if (p.extraBits) bits.Put(p.extra, p.extraBits);
  }
  for (size_t i = 0; i < size; i++) bits.Put(mainCodes[data[i]], mainLens[data[i]]);
  bits.Put(mainCodes[kEndOfBlock], mainLens[kEndOfBlock]);
  if (entryEnds)
    bits.Put(1, 2);  // the entry ends; the next entry of a solid stream starts with a block header
  else
    bits.Put(1, 1);  // another block follows in this entry
  bits.Align();
}

std::vector<uint8_t> MixedPacker::Pack(const uint8_t* data, size_t size, bool solid) {
  if (!solid) enc_.ResetStream();
  enc_.AddEntryData(data, size);
  const size_t b = size / 2, a = b / 2, c = b + (size - b) / 2;
  const uint8_t escape = PpmStreamEncoder::PickEscape(data, size);
  std::vector<uint8_t> out;
  enc_.BeginBlock(out, escape, !solid);
  enc_.CodeRange(0, a);
  enc_.EndForNewBlock();
  AppendLiteralLzBlock(out, data + a, b - a, false);
  enc_.BeginBlock(out, escape, false);
  enc_.CodeRange(b, c);
  enc_.EndForNewBlock();
  AppendLiteralLzBlock(out, data + c, size - c, true);
  return out;
}

}  // namespace quvw
