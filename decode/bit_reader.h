// Most-significant-bit-first input over a 32 KiB byte buffer. The entry stream's reader is refilled by its
// LzDecoder from its packed-byte source; other readers are loaded once from a byte array.
#pragma once

#include "platform/base.h"

// Big-endian loads from a byte pointer; compilers turn these into one load and a byte swap.
inline uint32_t LoadBigEndian32(const byte* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// A machine word of input bits: 64 on 64-bit targets, 32 on 32-bit ones, where a 64-bit shift takes several
// instructions.
using BitWord = uintptr_t;

inline BitWord LoadBigEndianWord(const byte* p) {
  BitWord word;
  __builtin_memcpy(&word, p, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(BitWord) == 8) {
    word = static_cast<BitWord>(__builtin_bswap64(word));
  } else {
    word = static_cast<BitWord>(__builtin_bswap32(static_cast<uint32_t>(word)));
  }
#endif
  return word;
}

// The next bits of a byte buffer held in a word, the first one at the top, for the LZ decoder's hot loop.
// A refill takes no branch: it loads a whole word at `next`, keeps the bits below those held, and counts
// the whole bytes that fitted. The bits below `count` are the stream's next bits too (the rest of the byte
// at `next`, or zeros after Drop), so ORing the same bytes in again at the next refill changes nothing.
// The caller keeps `next` where a word can be loaded and never drops more bits than `count`.
struct BitBuffer {
  static constexpr uint32_t kWordBits = sizeof(BitWord) * 8;
  // A refill leaves at least this many bits: 56 of 64, 24 of 32.
  static constexpr uint32_t kRefillBits = kWordBits - 8;
  static_assert((kRefillBits & 7) == 0 && (kRefillBits | 7) == kWordBits - 1,
                "count | kRefillBits is count plus the whole bytes that fit");

  BitWord word;
  uint32_t count;    // valid bits at the top of word, at most kWordBits - 1
  const byte* next;  // the byte after the last whole byte counted in word

  // Starts at bit bitPos (0-7, from the most significant) of the byte at from.
  void Start(const byte* from, uint32_t bitPos) {
    next = from;
    word = 0;
    count = 0;
    Refill();
    Drop(bitPos);
  }
  void Refill() {
    word |= LoadBigEndianWord(next) >> count;
    next += (kWordBits - 1 - count) >> 3;
    count |= kRefillBits;
  }
  // The position of the next unread bit, counted in bits from base.
  uint32_t BitOffset(const byte* base) const { return static_cast<uint32_t>(next - base) * 8 - count; }
  // The `extra` bits at the end of the first `total` bits (1 <= total <= count, extra <= total).
  uint32_t Extra(uint32_t total, uint32_t extra) const {
    TOLVEX_ASSERT(total >= 1 && total <= count && extra <= total);
    return static_cast<uint32_t>(word >> (kWordBits - total)) & ~(~0u << extra);
  }
  // The first n bits, 0 <= n < kWordBits.
  uint32_t Top(uint32_t n) const { return static_cast<uint32_t>((word >> 1) >> (kWordBits - 1 - n)); }
  void Drop(uint32_t n) {
    TOLVEX_ASSERT(n <= count);
    word <<= n;
    count -= n;
  }
};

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
