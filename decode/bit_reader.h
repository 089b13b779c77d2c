// Most-significant-bit-first input over a 32 KiB byte buffer. The entry stream's reader is refilled by its
// LzDecoder from its packed-byte source; other readers are loaded once from a byte array.
#pragma once

#include "platform/base.h"

// The helpers of the LZ decoder's hot loop are inlined also where the module is built for size: called, they
// would keep the loop's bit buffer in memory.
#define TOLVEX_HOT_INLINE inline __attribute__((always_inline))

// A big-endian load from a byte pointer: one load and a byte swap.
TOLVEX_HOT_INLINE uint32_t LoadBigEndian32(const byte* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// The next bits of a byte buffer held in a machine word, the first one at the top, for the LZ decoder's hot
// loop: 64 bits on 64-bit targets, 32 on 32-bit ones (where a 64-bit shift takes several instructions).
// Both forms have
//   word, count  the bits, the first at the top; count of them are valid (at least kRefillBits after a
//                refill, never more than kWordBits - 1)
//   Next()       a byte at or after the byte that holds the next bit, where the next refill loads a word
// and Start, Refill, Bits, Top, Drop and BitOffset below. The caller keeps Next() where a word can be
// loaded and never takes more bits than `count`.
template <uint32_t kBytes>
struct BitBufferOf;

// 64-bit word. A refill takes no branch: it loads a whole word at `next`, keeps the bits below those held,
// and counts the whole bytes that fitted. The bits below `count` are the stream's next bits too (the rest
// of the byte at `next`, or zeros after Drop), so ORing the same bytes in again at the next refill changes
// nothing. `next` is the byte after the last whole byte counted in the word.
template <>
struct BitBufferOf<8> {
  using Word = uint64_t;
  static constexpr uint32_t kWordBits = 64;
  // A refill leaves at least this many bits.
  static constexpr uint32_t kRefillBits = kWordBits - 8;
  static_assert((kRefillBits & 7) == 0 && (kRefillBits | 7) == kWordBits - 1,
                "count | kRefillBits is count plus the whole bytes that fit");

  Word word;
  uint32_t count;
  const byte* next;

  // Starts at bit bitPos (0-7, from the most significant) of the byte at from.
  TOLVEX_HOT_INLINE void Start(const byte* from, uint32_t bitPos) {
    next = from;
    word = 0;
    count = 0;
    Refill();
    Drop(bitPos);
  }
  TOLVEX_HOT_INLINE void Refill() {
    Word loaded;
    __builtin_memcpy(&loaded, next, sizeof(loaded));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    loaded = __builtin_bswap64(loaded);
#endif
    word |= loaded >> count;
    next += (kWordBits - 1 - count) >> 3;
    count |= kRefillBits;
  }
  TOLVEX_HOT_INLINE const byte* Next() const { return next; }
  // The position of the next unread bit, counted in bits from base.
  TOLVEX_HOT_INLINE uint32_t BitOffset(const byte* base) const {
    return static_cast<uint32_t>(next - base) * 8 - count;
  }
  // The first n bits, 1 <= n <= count.
  TOLVEX_HOT_INLINE uint32_t Bits(uint32_t n) const {
    TOLVEX_ASSERT(n >= 1 && n <= count);
    return static_cast<uint32_t>(word >> (kWordBits - n));
  }
  // The first n bits, 0 <= n <= count.
  TOLVEX_HOT_INLINE uint32_t Top(uint32_t n) const {
    TOLVEX_ASSERT(n <= count);
    return static_cast<uint32_t>((word >> 1) >> (kWordBits - 1 - n));
  }
  TOLVEX_HOT_INLINE void Drop(uint32_t n) {
    TOLVEX_ASSERT(n <= count);
    word <<= n;
    count -= n;
  }
};

// 32-bit word, where registers are few: the buffer keeps just a position, in bits from `base`, and a
// refill loads the word afresh at the byte of the next bit.
template <>
struct BitBufferOf<4> {
  using Word = uint32_t;
  static constexpr uint32_t kWordBits = 32;
  // A refill leaves at least this many bits: the word less the bits taken of its first byte.
  static constexpr uint32_t kRefillBits = kWordBits - 8;

  Word word;
  uint32_t count;
  const byte* base;
  uint32_t position;

  TOLVEX_HOT_INLINE void Start(const byte* from, uint32_t bitPos) {
    base = from;
    position = bitPos;
    Refill();
  }
  TOLVEX_HOT_INLINE void Refill() {
    word = LoadBigEndian32(base + (position >> 3)) << (position & 7);
    count = kWordBits - (position & 7);
  }
  TOLVEX_HOT_INLINE const byte* Next() const { return base + (position >> 3); }
  TOLVEX_HOT_INLINE uint32_t BitOffset(const byte* from) const {
    return static_cast<uint32_t>(base - from) * 8 + position;
  }
  TOLVEX_HOT_INLINE uint32_t Bits(uint32_t n) const {
    TOLVEX_ASSERT(n >= 1 && n <= count);
    return word >> (kWordBits - n);
  }
  TOLVEX_HOT_INLINE uint32_t Top(uint32_t n) const {
    TOLVEX_ASSERT(n <= count);
    return (word >> 1) >> (kWordBits - 1 - n);
  }
  TOLVEX_HOT_INLINE void Drop(uint32_t n) {
    TOLVEX_ASSERT(n <= count);
    word <<= n;
    count -= n;
    position += n;
  }
};

using BitBuffer = BitBufferOf<sizeof(void*) == 8 ? 8 : 4>;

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
