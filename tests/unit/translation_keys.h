// Keys of the translation block, computed the way a translator's tool would: a bit-by-bit CRC-32 of the
// test's own, independent of the module's table-driven one and of quvpack's.
#pragma once

#include <cstdio>
#include <string>

namespace translation_test {

inline uint32_t PlainCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

inline std::string Hex(uint32_t value, bool upper = false) {
  char text[16];
  std::snprintf(text, sizeof(text), upper ? "%08X" : "%08x", value);
  return text;
}

// "s" and the English text for a resource string; "$", the template name and the text for a dialog's.
inline std::string StringKey(const std::string& english) { return Hex(PlainCrc32("s" + english)); }
inline std::string DialogKey(const std::string& dialog, const std::string& english) {
  return Hex(PlainCrc32("$" + dialog + english));
}

// The text that opens a block.
inline std::string BlockMarker() { return std::string("***mes") + "sages**"; }

}  // namespace translation_test
