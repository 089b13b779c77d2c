#include "decode/huff_table.h"

void HuffTable::Build(const byte* lengths, uint32_t count) {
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

  // The lookup table: entry p covers every v whose first kFastBits bits are p.
  const uint32_t shift = 16 - kFastBits;
  uint32_t k = 1;
  for (uint32_t p = 0; p < (1u << kFastBits); p++) {
    const uint32_t v = p << shift;
    while (k <= kFastBits && v >= limits[k]) k++;
    fast[p] = k <= kFastBits ? static_cast<uint16_t>(Resolve(v, k)) : 0;
  }
}

uint32_t HuffTable::Resolve(uint32_t v, uint32_t length) const {
  uint32_t index = firstIndex[length] + ((v - limits[length - 1]) >> (16 - length));
  if (index >= symbolCount) index = 0;
  return static_cast<uint32_t>(symbols[index]) << 4 | length;
}

uint32_t HuffTable::LookupLong(uint32_t v) const {
  // The lookup table already showed v >= limits[kFastBits].
  uint32_t k = kFastBits + 1;
  while (k < kMaxLength && v >= limits[k]) k++;
  return Resolve(v, k);
}
