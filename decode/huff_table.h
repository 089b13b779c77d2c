// Canonical Huffman tables with code lengths of up to 15 bits, decoded from a 16-bit look-ahead.
//
// The decoding rule: v = the next 16 bits with the lowest one cleared; the code length k is the smallest
// length 1..14 with v < limits[k] (15 when there is none); the symbol is symbols[firstIndex[k] +
// ((v - limits[k-1]) >> (16 - k))], or symbols[0] when that index is not below symbolCount. The lengths are
// never checked, so over-subscribed and incomplete sets decode by the same rule.
//
// For speed the first kFastBits bits index a lookup table. Every limit of a length up to kFastBits is a
// multiple of 2^(16 - kFastBits) (or clamped to 0xFFFF, above every v), so all v sharing those first bits
// get the same length and, for lengths up to kFastBits, the same symbol: the lookup gives exactly the result
// of the rule. Longer codes fall back to the rule itself.
#pragma once

#include "decode/bit_reader.h"
#include "platform/base.h"

class HuffTable {
 public:
  enum : uint32_t {
    kMaxSymbols = 299,  // the largest alphabet (the main table)
    kMaxLength = 15,
    kFastBits = 10,
  };

  // Builds the table from count code lengths (only the low four bits of each are used), count <= kMaxSymbols.
  void Build(const byte* lengths, uint32_t count);

  // Decodes one symbol from a 16-bit look-ahead; returns (symbol << 4) | code length.
  uint32_t Lookup(uint32_t peek16) const {
    const uint32_t v = peek16 & 0xFFFE;
    const uint32_t entry = fast[v >> (16 - kFastBits)];
    if (entry != 0) return entry;
    return LookupLong(v);
  }

  uint32_t symbolCount = 0;
  uint32_t limits[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[kMaxSymbols] = {};
  // (symbol << 4) | length for codes of up to kFastBits bits; 0 where the code is longer.
  uint16_t fast[1u << kFastBits] = {};

 private:
  uint32_t Resolve(uint32_t v, uint32_t length) const;
  uint32_t LookupLong(uint32_t v) const;
};

static_assert((HuffTable::kMaxSymbols - 1) << 4 <= 0xFFFF, "fast entries hold a symbol and a length in 16 bits");

// Decodes one symbol from the reader and consumes its code.
inline uint32_t DecodeSymbol(BitReader& reader, const HuffTable& table) {
  const uint32_t entry = table.Lookup(reader.PeekBits16());
  reader.SkipBits(entry & 15);
  return entry >> 4;
}
