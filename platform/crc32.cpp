// Reflected CRC-32 with polynomial 0xEDB88320, table driven.
#include "platform/crc32.h"

namespace {
uint32_t table[256];
bool tableReady = false;
}  // namespace

void InitCrc32() {
  if (tableReady) return;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  tableReady = true;
}

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  InitCrc32();  // a flag test; the loop below runs on a ready table
  const byte* p = static_cast<const byte*>(data);
  for (size_t i = 0; i < size; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}
