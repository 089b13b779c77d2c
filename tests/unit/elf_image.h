// A stand-in for a Linux module's image: a 64-bit little-endian ELF header with one program header and one
// section header entry, padded with zeros to `size` bytes. The image ends where the section table ends
// (sectionTable + 64) or where the program header's segment ends, whichever is further.
#pragma once

#include <cstdint>
#include <string>

namespace elf_test {

inline std::string ElfImage(uint64_t sectionTable, uint64_t segmentEnd, size_t size) {
  std::string image(size, '\0');
  auto put = [&](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) image[at + i] = static_cast<char>(value >> (8 * i));
  };
  const char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  image.replace(0, sizeof(ident), ident, sizeof(ident));
  put(0x20, 64, 8);  // the program header table right after the header
  put(0x28, sectionTable, 8);
  put(0x36, 56, 2);  // one program header of 56 bytes
  put(0x38, 1, 2);
  put(0x3A, 64, 2);  // one section header of 64 bytes
  put(0x3C, 1, 2);
  put(64 + 0x08, 0, 8);  // the segment: from offset 0 on, segmentEnd bytes
  put(64 + 0x20, segmentEnd, 8);
  return image;
}

}  // namespace elf_test
