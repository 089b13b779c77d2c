// Most-significant-bit-first input over a 32 KiB byte buffer. The entry stream's reader is refilled by its
// LzDecoder from its packed-byte source; other readers are loaded once from a byte array.
#pragma once

#include "platform/base.h"

// Big-endian loads from a byte pointer; compilers turn these into one load and a byte swap.
inline uint32_t LoadBigEndian32(const byte* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

class BitReader {
 public:
  enum : uint32_t {
    kBufferSize = 0x8000,
    // Zero bytes after the buffer. Readers may run a little past the valid data before the caller notices
    // (at most one table block's worth of bits, see LzDecoder); every load stays inside buffer + kPadding.
    kPadding = 64,
    // Highest bytePos at which a 4-byte load still lies inside buffer + kPadding.
    kLoadLimit = kBufferSize + kPadding - 4,
  };

  BitReader();  // allocates and zero-fills the buffer; a failed allocation is the fatal memory error
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Copies up to kBufferSize bytes into the buffer and rewinds. Returns the number of bytes taken.
  uint32_t Load(const byte* data, uint32_t size);

  // The next 16 bits, the first one in the most significant position; nothing is consumed. A position
  // beyond the buffer and its padding reads as zero bits.
  uint32_t PeekBits16() const {
    if (static_cast<uint32_t>(bytePos) > kLoadLimit) return 0;
    return (LoadBigEndian32(buffer + bytePos) << bitPos) >> 16;
  }
  // n from 0 to 16.
  void SkipBits(uint32_t n) {
    const uint32_t total = static_cast<uint32_t>(bitPos) + n;
    bytePos += static_cast<int32_t>(total >> 3);
    bitPos = static_cast<int32_t>(total & 7);
  }
  // An n-bit field, 1 <= n <= 16, most significant bit first.
  uint32_t ReadBits(uint32_t n) {
    const uint32_t value = PeekBits16() >> (16 - n);
    SkipBits(n);
    return value;
  }
  void AlignToByte() { SkipBits((8 - static_cast<uint32_t>(bitPos)) & 7); }

  int32_t bytePos = 0;  // byte of buffer holding the next unread bit
  int32_t bitPos = 0;   // bits of that byte already consumed, from its most significant bit
  byte* buffer = nullptr;
};
