// Canonical Huffman tables with code lengths of up to 15 bits, decoded from a 16-bit look-ahead.
//
// The decoding rule: v = the next 16 bits with the lowest one cleared; the code length k is the smallest
// length 1..14 with v < limits[k] (15 when there is none); the symbol is symbols[firstIndex[k] +
// ((v - limits[k-1]) >> (16 - k))], or symbols[0] when that index is not below symbolCount. The lengths are
// never checked, so over-subscribed and incomplete sets decode by the same rule.
//
// Decoding gives an entry, one 32-bit word with all the decoder needs for the symbol, so that one lookup
// does one symbol:
//   bits 0-4   the bits to consume: the code length plus the extra bits that follow the code
//   bits 5-8   the number of those extra bits (read most significant bit first, right after the code)
//   bits 9-31  the symbol's value, laid out by its alphabet (a literal, a length or distance base, ...)
// The alphabet gives every symbol its entry without the code (SymbolEntry); the table adds the code length.
// A table built with a value mask lowers the value of each entry by the code, as its bits stand above the
// extra bits (modulo the mask): the first `total` bits of the input, code and extra bits as they come,
// added to the value then give the symbol's value plus its extra bits, without isolating the extra bits.
//
// For speed the first kLookupBits bits index a lookup table. Every limit of a length up to kLookupBits is a
// multiple of 2^(16 - kLookupBits) (or clamped to 0xFFFF, above every v), so all v sharing those first bits
// get the same length and, for lengths up to kLookupBits, the same symbol: the lookup gives exactly the
// result of the rule. Longer codes have entry 0 there (no entry consumes 0 bits) and fall back to the rule.
#pragma once

#include "decode/bit_reader.h"
#include "platform/base.h"

constexpr uint32_t kEntryTotalMask = 31;
constexpr uint32_t kEntryExtraShift = 5;
constexpr uint32_t kEntryExtraMask = 15;
constexpr uint32_t kEntryValueShift = 9;

// A symbol's entry before its code length is added: its value and its extra bits (also counted as bits to
// consume).
constexpr uint32_t SymbolEntry(uint32_t value, uint32_t extraBits) {
  return value << kEntryValueShift | extraBits << kEntryExtraShift | extraBits;
}

// The rule's arrays and the work shared by tables of every size.
class HuffCode {
 public:
  static constexpr uint32_t kMaxSymbols = 299;  // the largest alphabet (the main table)
  static constexpr uint32_t kMaxLength = 15;
  static constexpr uint32_t kMaxExtraBits = 14;  // the high bits of the farthest distance slot

  uint32_t symbolCount = 0;
  uint32_t limits[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[kMaxSymbols] = {};

 protected:
  // Builds the rule's arrays from count code lengths (only the low four bits of each are used) and fills
  // lookup[0, 2^lookupBits) from them; symbolEntries holds the entry of every symbol below count. A non-zero
  // valueMask lowers the values by the codes.
  void Build(const byte* lengths, uint32_t count, const uint32_t* symbolEntries, uint32_t* lookup,
             uint32_t lookupBits, uint32_t valueMask);
  // The entry of a code with its value lowered by the code (the value field is the valueMask's bits).
  static uint32_t LowerByCode(uint32_t entry, uint32_t code, uint32_t valueMask) {
    const uint32_t extra = (entry >> kEntryExtraShift) & kEntryExtraMask;
    const uint32_t value = ((entry >> kEntryValueShift) - (code << extra)) & valueMask;
    return (entry & ~(valueMask << kEntryValueShift)) | value << kEntryValueShift;
  }
  // The rule for a code longer than lookupBits (the lookup table showed v >= limits[lookupBits]).
  uint32_t DecodeLong(uint32_t peek16, const uint32_t* symbolEntries, uint32_t lookupBits, uint32_t valueMask) const {
    const uint32_t v = peek16 & 0xFFFE;
    uint32_t k = lookupBits + 1;
    while (k < kMaxLength && v >= limits[k]) k++;
    uint32_t index = firstIndex[k] + ((v - limits[k - 1]) >> (16 - k));
    if (index >= symbolCount) index = 0;
    const uint32_t entry = symbolEntries[symbols[index]] + k;
    return valueMask != 0 ? LowerByCode(entry, v >> (16 - k), valueMask) : entry;
  }
  // The state of a table that was never built: every input decodes as symbol 0 of length 15.
  void Clear(uint32_t* lookup, uint32_t lookupBits);
};

static_assert(HuffCode::kMaxLength + HuffCode::kMaxExtraBits <= kEntryTotalMask, "bits to consume fit their field");
static_assert(HuffCode::kMaxExtraBits <= kEntryExtraMask, "extra bits fit their field");

// kValueMask: the bits of the value field when values are lowered by the code, 0 when they are not.
template <uint32_t kSymbols, uint32_t kLookupBits, uint32_t kValueMask = 0>
class HuffTable : public HuffCode {
 public:
  static_assert(kSymbols <= kMaxSymbols && kLookupBits >= 1 && kLookupBits < kMaxLength, "table shape");
  static_assert((kValueMask << kEntryValueShift) >> kEntryValueShift == kValueMask, "the value field fits the entry");

  // symbolEntry gives each symbol's entry without its code length; without one, a symbol's value is the
  // symbol itself and it has no extra bits.
  explicit HuffTable(uint32_t (*symbolEntry)(uint32_t symbol) = nullptr) {
    for (uint32_t s = 0; s < kSymbols; s++) entries[s] = symbolEntry != nullptr ? symbolEntry(s) : SymbolEntry(s, 0);
  }

  // Builds the table from count <= kSymbols code lengths (only the low four bits of each are used).
  void Build(const byte* lengths, uint32_t count) {
    HuffCode::Build(lengths, count, entries, lookup, kLookupBits, kValueMask);
  }
  void Clear() { HuffCode::Clear(lookup, kLookupBits); }

  // The entry for a 16-bit look-ahead (the first bit most significant).
  uint32_t Decode(uint32_t peek16) const {
    const uint32_t entry = lookup[(peek16 & 0xFFFF) >> (16 - kLookupBits)];
    if (__builtin_expect(entry != 0, 1)) return entry;
    return DecodeLong(peek16, entries, kLookupBits, kValueMask);
  }
  // The same from the top bits of a word whose top 16 bits are the look-ahead.
  template <typename Word>
  TOLVEX_HOT_INLINE uint32_t DecodeTop(Word word) const {
    constexpr uint32_t kWordBits = sizeof(Word) * 8;
    const uint32_t entry = lookup[word >> (kWordBits - kLookupBits)];
    if (__builtin_expect(entry != 0, 1)) return entry;
    return DecodeLong(static_cast<uint32_t>(word >> (kWordBits - 16)), entries, kLookupBits, kValueMask);
  }

 private:
  uint32_t entries[kSymbols];
  uint32_t lookup[1u << kLookupBits] = {};
};

// Decodes one symbol from the reader, consumes its code and returns its value (for tables whose symbols
// have no extra bits).
template <typename Table>
inline uint32_t DecodeSymbol(BitReader& reader, const Table& table) {
  const uint32_t entry = table.Decode(reader.PeekBits16());
  reader.SkipBits(entry & kEntryTotalMask);
  return entry >> kEntryValueShift;
}
