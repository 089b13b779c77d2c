#include "decode/huff_table.h"

void HuffCode::Build(const byte* lengths, uint32_t count, const uint32_t* symbolEntries, uint32_t* lookup,
                     uint32_t lookupBits, uint32_t valueMask) {
  uint32_t lengthCount[16] = {};
  for (uint32_t i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;

  for (uint32_t i = 0; i < count; i++) symbols[i] = 0;

  // limits[k]: the exclusive bound of all codes of length k or less, left-aligned to 16 bits, at most 0xFFFF.
  limits[0] = 0;
  firstIndex[0] = 0;
  uint32_t n = 0;
  for (uint32_t k = 1; k <= kMaxLength; k++) {
    n = 2 * (n + lengthCount[k]);
    const uint32_t limit = n << (15 - k);
    limits[k] = limit > 0xFFFF ? 0xFFFF : limit;
    firstIndex[k] = firstIndex[k - 1] + lengthCount[k - 1];
  }

  uint32_t next[16];
  for (uint32_t k = 0; k < 16; k++) next[k] = firstIndex[k];
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t k = lengths[i] & 15;
    if (k != 0) symbols[next[k]++] = static_cast<uint16_t>(i);
  }
  symbolCount = count;

  // The lookup table, in units of 2^shift of v. The codes of length k take the units from limits[k-1] to
  // limits[k], 2^(lookupBits - k) units each, in index order from firstIndex[k]. Both limits are multiples
  // of 2^(16 - k) unless clamped to 0xFFFF, which counts as 0x10000 (every v, at most 0xFFFE, lies below
  // it); an over-subscribed length runs on past its own symbols by the same rule. The units above
  // limits[lookupBits] belong to longer codes.
  const uint32_t shift = 16 - lookupBits;
  uint32_t unit = 0;
  for (uint32_t k = 1; k <= lookupBits; k++) {
    const uint32_t end = (limits[k] + 1) >> shift;
    const uint32_t repeat = 1u << (lookupBits - k);
    for (uint32_t index = firstIndex[k]; unit < end; index++) {
      uint32_t entry = symbolEntries[symbols[index < symbolCount ? index : 0]] + k;
      if (valueMask != 0) entry = LowerByCode(entry, unit >> (lookupBits - k), valueMask);
      for (uint32_t r = 0; r < repeat; r++) lookup[unit++] = entry;
    }
  }
  for (; unit < (1u << lookupBits); unit++) lookup[unit] = 0;
}

void HuffCode::Clear(uint32_t* lookup, uint32_t lookupBits) {
  symbolCount = 0;
  for (uint32_t k = 0; k < 16; k++) limits[k] = firstIndex[k] = 0;
  for (uint16_t& s : symbols) s = 0;
  for (uint32_t unit = 0; unit < (1u << lookupBits); unit++) lookup[unit] = 0;
}
