#include "decode/lz_decoder.h"

#include <new>

#include "platform/grow_array.h"

namespace {

// Length slots: main symbols 271-298 and the repeat-length symbols.
constexpr byte kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr byte kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short-distance slots: main symbols 263-270.
constexpr byte kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr byte kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 slots without extra bits, 2 slots for each of 1 to 15 extra bits, 14 slots with 16 and
// 12 with 18; each base follows the previous slot's range.
struct DistanceSlots {
  uint32_t base[LzDecoder::kDistSymbols];
  byte bits[LzDecoder::kDistSymbols];
  constexpr DistanceSlots() : base(), bits() {
    uint32_t slot = 0;
    for (uint32_t i = 0; i < 4; i++) bits[slot++] = 0;
    for (uint32_t e = 1; e <= 15; e++) bits[slot++] = static_cast<byte>(e), bits[slot++] = static_cast<byte>(e);
    for (uint32_t i = 0; i < 14; i++) bits[slot++] = 16;
    for (uint32_t i = 0; i < 12; i++) bits[slot++] = 18;
    for (uint32_t i = 1; i < LzDecoder::kDistSymbols; i++) base[i] = base[i - 1] + (1u << bits[i - 1]);
  }
};
constexpr DistanceSlots kDist;
static_assert(kDist.base[59] + (1u << kDist.bits[59]) == LzDecoder::kWindowSize, "the last slot ends at the window size");
static_assert(kDist.base[34] == 131072 && kDist.base[48] == 1048576, "distance slot bases");
static_assert(kLengthBase[27] + (1u << kLengthBits[27]) - 1 + 3 + 2 == LzDecoder::kMaxLzMatch, "longest match");

// ---- Table entries ------------------------------------------------------------------------------------------
// Each alphabet's symbols as table entries (value and extra bits, see huff_table.h), so that the hot loop
// gets a literal, a length or a distance with its extra bits from one lookup. The main, distance and
// repeat-length tables lower their values by the code: a value with its extra bits is then the value field
// plus the entry's first `total` bits of input, modulo the field.

// Main table: the symbol in the top bits, so that the symbol classes are ranges of entries, and below it a
// new match's length base + 3 (its extra bits are the length bits) or a short match's distance base + 1 (its
// extra bits are the distance bits).
enum : uint32_t {
  kMainSymbolShift = 23,
  kFirstSpecial = 256u << kMainSymbolShift,     // entries below are literals
  kFirstShortMatch = 263u << kMainSymbolShift,  // 263-270
  kFirstNewMatch = 271u << kMainSymbolShift,    // 271-298
};
static_assert((LzDecoder::kMainValueMask + 1) << kEntryValueShift == 1u << kMainSymbolShift, "value below the symbol");
static_assert(((LzDecoder::kMainSymbols - 1) >> (32 - kMainSymbolShift)) == 0, "main symbols fit the top bits");
static_assert(kLengthBase[27] + 3u + (1u << kLengthBits[27]) <= LzDecoder::kMainValueMask &&
                  kShortBase[7] + 1u + (1u << kShortBits[7]) <= LzDecoder::kMainValueMask,
              "a length or short distance with its extra bits fits the value field");

uint32_t MainEntry(uint32_t symbol) {
  const uint32_t top = symbol << (kMainSymbolShift - kEntryValueShift);
  if (symbol >= 271) return SymbolEntry(top | (kLengthBase[symbol - 271] + 3u), kLengthBits[symbol - 271]);
  if (symbol >= 263) return SymbolEntry(top | (kShortBase[symbol - 263] + 1u), kShortBits[symbol - 263]);
  return SymbolEntry(top, 0);
}

// Distance table: base + 1 with the extra bits for the near slots (0-9). The far slots (10-59) have a flag,
// and their extra bits are the distance's high bits, all but the low four (which the low-distance table
// gives); their bases are multiples of 16, and their value is the distance's sixteenths, base / 16 with the
// high bits added.
enum : uint32_t {
  kFarDistance = 1u << 31,
};
static_assert((LzDecoder::kDistValueMask + 1) << kEntryValueShift == kFarDistance, "the value ends below the far flag");
static_assert((kDist.base[LzDecoder::kDistSymbols - 1] >> 4) + (1u << HuffCode::kMaxExtraBits) <=
                  LzDecoder::kDistValueMask,
              "the farthest sixteenths fit the value field");
static_assert(kDist.base[10] % 16 == 0 && kDist.bits[10] == 4, "far bases are multiples of 16");

uint32_t DistEntry(uint32_t slot) {
  if (slot <= 9) return SymbolEntry(kDist.base[slot] + 1, kDist.bits[slot]);
  return SymbolEntry(kDist.base[slot] >> 4, kDist.bits[slot] - 4u) | kFarDistance;
}

// Repeat-length table: length base + 2 with its extra bits.
uint32_t RepLenEntry(uint32_t slot) { return SymbolEntry(kLengthBase[slot] + 2u, kLengthBits[slot]); }

// ---- Input margins -----------------------------------------------------------------------------------------

// The most input one LZ symbol takes with its fields: the main code, the length bits of the longest slot,
// the distance code, and for a far slot its high bits (all but the low four) and the low-distance code.
constexpr uint32_t kMaxSymbolBits = HuffCode::kMaxLength + kLengthBits[27] + HuffCode::kMaxLength +
                                    (kDist.bits[LzDecoder::kDistSymbols - 1] - 4u) + HuffCode::kMaxLength;
// The refill test of the main loop (position <= readTop - kRefillMargin) leaves room for one symbol: on a
// well-formed stream its bits lie within the valid input.
static_assert((kMaxSymbolBits + 7) / 8 + 1 <= LzDecoder::kRefillMargin, "a symbol after the refill test stays in the valid bytes");
// What the bit buffer loads beyond the byte where a symbol starts: the symbol's bits, the bits a refill
// holds below them, and one word load. A symbol starts at most at readTop <= kBufferSize (the refill test
// stops the loop beyond it), so every load stays within the zero padding.
constexpr uint32_t kMaxLoadBytes = 1 + (kMaxSymbolBits + BitBuffer::kWordBits - 1 + 7) / 8 + BitBuffer::kWordBits / 8;
static_assert(kMaxLoadBytes <= BitReader::kPadding, "a symbol from the end of the buffer loads within the padding");

// Bits the fields of one symbol take: a main entry a code and at most the 6 distance bits of a short match
// (a new match: 5 length bits), a distance entry a code and at most the 14 high bits of a far slot, a
// repeat-length entry a code and 5 length bits. A lookup reads the top kMaxLength bits of the word.
constexpr uint32_t kBitsPerLookup = HuffCode::kMaxLength;
constexpr uint32_t kMaxMainEntryBits = HuffCode::kMaxLength + kShortBits[7];
constexpr uint32_t kMaxDistEntryBits = HuffCode::kMaxLength + HuffCode::kMaxExtraBits;
constexpr uint32_t kMaxRepLenEntryBits = HuffCode::kMaxLength + kLengthBits[27];
static_assert(kMaxMainEntryBits >= HuffCode::kMaxLength + kLengthBits[27], "the main entry bound covers length bits");
static_assert(kDist.bits[LzDecoder::kDistSymbols - 1] - 4u == HuffCode::kMaxExtraBits, "the far slots' high bits");

// The hot loop's refills. A 64-bit word (a refill leaves 56 bits) is refilled at the top of each round, and
// within a match only when fewer bits are left than its distance or repeat length and the next lookup take:
// the usual codes leave plenty, so that no refill's load stands between one lookup and the next. Each lookup
// comes before the refill that precedes the use of its bits (the top bits it reads are there already). A
// 32-bit word (24 bits) is refilled before each lookup, and before the high bits of a far slot.
constexpr bool kWideWord = BitBuffer::kRefillBits >= 56;
// Wide word: a round of two literals and the next main lookup; a literal, a match's main entry and its
// distance or repeat-length lookup. The conditional refills ask for at most a distance and the low-distance
// lookup, or a repeat length and the next main lookup.
static_assert(!kWideWord || 3 * kBitsPerLookup <= BitBuffer::kRefillBits, "two literals and a lookup");
static_assert(!kWideWord || kBitsPerLookup + kMaxMainEntryBits + kBitsPerLookup <= BitBuffer::kRefillBits,
              "a literal, a main entry and a lookup");
static_assert(!kWideWord || kMaxDistEntryBits + kBitsPerLookup <= BitBuffer::kRefillBits,
              "a distance and its low code");
static_assert(!kWideWord || kMaxRepLenEntryBits + kBitsPerLookup <= BitBuffer::kRefillBits,
              "a repeat length and a lookup");
// Narrow word: each field after its own refill; a distance's code and its high bits apart.
static_assert(kMaxMainEntryBits <= BitBuffer::kRefillBits && kMaxRepLenEntryBits <= BitBuffer::kRefillBits &&
                  HuffCode::kMaxExtraBits <= BitBuffer::kRefillBits,
              "a main or repeat-length entry, or a far slot's high bits, after one refill");
// Symbols the hot loop decodes after one test of its bounds: a literal and a second symbol of any kind.
constexpr uint32_t kRoundSymbols = 2;
// The second symbol of a round starts at most this many bytes after the first.
constexpr uint32_t kRoundLeadBytes = ((kRoundSymbols - 1) * HuffCode::kMaxLength + 7) / 8;

// ---- Match copies ------------------------------------------------------------------------------------------

// Word copies. A target without 64-bit registers copies 4 bytes at a time: a block copy there would become a
// string instruction, which takes long to start.
TOLVEX_HOT_INLINE void Copy4(byte* dest, const byte* src) {
  uint32_t word;
  __builtin_memcpy(&word, src, 4);
  __builtin_memcpy(dest, &word, 4);
}
TOLVEX_HOT_INLINE void Copy8(byte* dest, const byte* src) {
  if constexpr (sizeof(void*) == 8) {
    uint64_t word;
    __builtin_memcpy(&word, src, 8);
    __builtin_memcpy(dest, &word, 8);
  } else {
    Copy4(dest, src);
    Copy4(dest + 4, src + 4);
  }
}
TOLVEX_HOT_INLINE void Copy16(byte* dest, const byte* src) {
  Copy8(dest, src);
  Copy8(dest + 8, src + 8);
}

// The byte-by-byte match copy with every position taken modulo the window size.
inline uint32_t CopyWrapped(byte* window, uint32_t writePos, uint32_t length, uint32_t distance) {
  for (uint32_t i = 0; i < length; i++) {
    window[writePos] = window[(writePos - distance) & LzDecoder::kWindowMask];
    writePos = (writePos + 1) & LzDecoder::kWindowMask;
  }
  return writePos;
}

template <uint32_t kChunk>
TOLVEX_HOT_INLINE void CopyChunk(byte* dest, const byte* src) {
  static_assert(kChunk == 8 || kChunk == 16, "chunk size");
  if constexpr (kChunk == 16) Copy16(dest, src); else Copy8(dest, src);
}

// Match copies write whole chunks and so up to kCopySlack - 1 bytes past the match. Those bytes are saved
// before and put back after: ahead of the match the window holds the previous lap, data not yet flushed or
// the zeros before the first byte, which later copies and flushes read. The window has kCopySlack bytes
// after its end for the chunks of a match, or of a source in the previous lap, that ends there.
constexpr uint32_t kCopySlack = 32;

// 16 bytes as one value, which stays in a vector register where the target has them (a byte array would go
// through the stack), and in words where it has none.
#if defined(__SSE2__)
typedef byte Bytes16 __attribute__((vector_size(16)));
TOLVEX_HOT_INLINE Bytes16 Load16(const byte* p) {
  Bytes16 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}
TOLVEX_HOT_INLINE void Store16(byte* p, Bytes16 v) { __builtin_memcpy(p, &v, 16); }
#else
struct Bytes16 {
  byte words[4][4];
};
TOLVEX_HOT_INLINE Bytes16 Load16(const byte* p) {
  Bytes16 v;
  for (uint32_t i = 0; i < 4; i++) Copy4(v.words[i], p + 4 * i);
  return v;
}
TOLVEX_HOT_INLINE void Store16(byte* p, const Bytes16& v) {
  for (uint32_t i = 0; i < 4; i++) Copy4(p + 4 * i, v.words[i]);
}
#endif

// The kCopySlack bytes after a match, saved before its chunks are written and put back after them.
struct BytesAfter {
  static_assert(kCopySlack == 2 * 16, "two 16-byte values");
  Bytes16 low, high;
  TOLVEX_HOT_INLINE explicit BytesAfter(const byte* p) : low(Load16(p)), high(Load16(p + 16)) {}
  TOLVEX_HOT_INLINE void PutBack(byte* p) const {
    Store16(p, low);
    Store16(p + 16, high);
  }
};

// dest[i] = src[i] for i below length, in chunks of kChunk bytes, for a source at least kChunk bytes
// before the destination (every chunk then reads bytes before those it writes, earlier chunks' bytes
// included, as the byte-by-byte copy would) or at least kChunk bytes after it (a source in the previous
// lap, which every chunk reads before the copy reaches it).
template <uint32_t kChunk>
TOLVEX_HOT_INLINE void CopyChunks(byte* dest, const byte* src, uint32_t length) {
  static_assert(2 * kChunk <= kCopySlack, "the chunks past the match stay within the saved bytes");
  const BytesAfter after(dest + length);
  CopyChunk<kChunk>(dest, src);
  CopyChunk<kChunk>(dest + kChunk, src + kChunk);
  for (uint32_t i = 2 * kChunk; i < length; i += kChunk) CopyChunk<kChunk>(dest + i, src + i);
  after.PutBack(dest + length);
}

// For a distance d below 8: the smallest multiple of d that is at least 8. Once that many bytes of the
// repeating pattern lie behind the destination, the copy may read from that far back in 8-byte chunks.
constexpr byte kPatternSpan[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies a match inside the window with the result of the byte-by-byte copy. Returns the new write
// position, which may equal the window size.
TOLVEX_HOT_INLINE uint32_t CopyMatchAt(byte* window, uint32_t writePos, uint32_t length, uint32_t distance) {
  TOLVEX_ASSERT(length >= 2);  // the shortest match of the LZ symbols
  if (writePos + length > LzDecoder::kWindowSize) return CopyWrapped(window, writePos, length, distance);
  byte* dest = window + writePos;
  if (writePos < distance) {
    // The source lies in the previous lap, after the destination (a distance is at most the window size).
    const uint32_t srcPos = writePos - distance + LzDecoder::kWindowSize;
    if (srcPos + length > LzDecoder::kWindowSize || srcPos - writePos < 16)
      return CopyWrapped(window, writePos, length, distance);
    CopyChunks<16>(dest, window + srcPos, length);
  } else if (distance >= 16) {
    CopyChunks<16>(dest, dest - distance, length);
  } else if (distance >= 8) {
    CopyChunks<8>(dest, dest - distance, length);
  } else {
    const BytesAfter after(dest + length);
    if (distance == 1) {
      byte run[8];
      __builtin_memset(run, dest[-1], 8);
      for (uint32_t i = 0; i < length; i += 8) Copy8(dest + i, run);
    } else {
      // 2-7 (or 0, a copy onto itself): byte by byte until kPatternSpan bytes of the pattern lie behind.
      const uint32_t span = kPatternSpan[distance];
      const uint32_t lead = span - distance;
      uint32_t i = 0;
      const byte* src = dest - distance;
      for (; i < lead && i < length; i++) dest[i] = src[i];
      for (; i < length; i += 8) Copy8(dest + i, dest + i - span);
    }
    after.PutBack(dest + length);
  }
  return writePos + length;
}

}  // namespace

LzDecoder::LzDecoder(PackedSource* packedSource, UnpackedSink* unpackedSink)
    : source(packedSource),
      sink(unpackedSink),
      mainTable(MainEntry),
      distTable(DistEntry),
      repLenTable(RepLenEntry) {
  // A match reaching before the first byte decoded since a non-solid start copies zeros.
  window = static_cast<byte*>(MemAllocZeroed(kWindowSize + kCopySlack));
  if (window == nullptr) ReportMemoryError();
  ResetState(false);
}

LzDecoder::~LzDecoder() { MemFree(window); }

void LzDecoder::Reset() {
  MemFill(window, 0, kWindowSize + kCopySlack);
  // A stream that ends early reads on into bytes an earlier one left in the buffer.
  MemFill(input.buffer, 0, BitReader::kBufferSize + BitReader::kPadding);
  ResetState(false);
  // The tables too: a solid entry after a table block that ended past the data decodes with them as they stand.
  mainTable.Clear();
  distTable.Clear();
  lowDistTable.Clear();
  repLenTable.Clear();
  preTable.Clear();
  blockType = BlockLz;
  prevLowDist = 0;
  lowDistRepeat = 0;
  destSize = 0;
  checkDue = false;
  // A new model: the old one could otherwise be continued by a header without the reset flag, and a heap of
  // the same size would be taken over with its content.
  ppm.~PpmModel();
  new (&ppm) PpmModel;
  // ResetState cleared the filters; the machine's memory carries over from one filter run to the next.
  FilterVm& vm = filterSet.vm;
  if (vm.Allocated()) MemFill(vm.Memory(), 0, kVmMemorySize + kVmGuardBytes);
  MemFill(vm.regs, 0, sizeof(vm.regs));
  vm.flags = 0;
}

void LzDecoder::ResetState(bool solid) {
  if (!solid) {
    tablesRead = false;
    for (uint32_t& d : oldDist) d = 0;
    lastLength = lastDist = 0;
    MemFill(oldLengths, 0, sizeof(oldLengths));
    writePos = flushedPos = 0;
    ppmEscape = 2;
    filterSet.ClearFilters();
  }
  input.bytePos = input.bitPos = 0;
  writtenSize = 0;
  readTop = readBorder = 0;
}

void LzDecoder::DecodeEntry(uint32_t method, bool solid) {
  if (method != 29 && method != 36) return;
  ResetState(solid);
  if (!RefillInput()) return;
  if ((!solid || !tablesRead) && !ReadTables()) return;
  DecodeLoop();
}

bool LzDecoder::RefillInput() {
  const int32_t left = readTop - input.bytePos;
  if (left < 0) return false;
  if (input.bytePos > 0x4000) {
    if (left > 0) MemMove(input.buffer, input.buffer + input.bytePos, static_cast<size_t>(left));
    input.bytePos = 0;
    readTop = left;
  }
  // Whole 16-byte blocks keep a decrypting source (the data pipe) aligned on its cipher blocks.
  const uint32_t want = (BitReader::kBufferSize - static_cast<uint32_t>(readTop)) & ~15u;
  const int32_t got = source->ReadPacked(input.buffer + readTop, want);
  if (got > 0) readTop += got;
  readBorder = readTop - static_cast<int32_t>(kRefillMargin);
  TOLVEX_ASSERT(readTop <= static_cast<int32_t>(BitReader::kBufferSize));
  return got != -1;
}

byte LzDecoder::NextInputByte() {
  if (input.bytePos > static_cast<int32_t>(BitReader::kBufferSize - kRefillMargin)) RefillInput();
  // A reader that ran this far past the valid data is stopped by the main loop's refill test; until then
  // it reads zeros instead of leaving the buffer.
  if (static_cast<uint32_t>(input.bytePos) >= BitReader::kBufferSize + BitReader::kPadding) {
    checkDue = true;
    return 0;
  }
  const byte b = input.buffer[input.bytePos++];
  // A PPM run hands control back once the main loop's refill test would act.
  checkDue = input.bytePos > readBorder;
  return b;
}

void LzDecoder::CopyMatch(uint32_t length, uint32_t distance) {
  writePos = CopyWrapped(window, writePos & kWindowMask, length, distance);
}

bool LzDecoder::ReadTables() {
  if (input.bytePos > readTop - static_cast<int32_t>(kTablesRefillMargin) && !RefillInput()) return false;
  input.AlignToByte();
  const uint32_t head = input.PeekBits16();
  if (head & 0x8000) {
    blockType = BlockPpm;
    return ReadPpmHeader();
  }
  blockType = BlockLz;
  prevLowDist = 0;
  lowDistRepeat = 0;
  if ((head & 0x4000) == 0) MemFill(oldLengths, 0, sizeof(oldLengths));
  input.SkipBits(2);

  // The pre-table: 20 four-bit lengths, where 15 followed by a non-zero count Z stands for Z + 2 zeros.
  byte preLengths[kPreSymbols];
  for (uint32_t i = 0; i < kPreSymbols;) {
    const uint32_t length = input.ReadBits(4);
    if (length != 15) {
      preLengths[i++] = static_cast<byte>(length);
      continue;
    }
    const uint32_t zeros = input.ReadBits(4);
    if (zeros == 0) {
      preLengths[i++] = 15;
      continue;
    }
    for (uint32_t n = zeros + 2; n > 0 && i < kPreSymbols; n--) preLengths[i++] = 0;
  }
  preTable.Build(preLengths, kPreSymbols);

  // The code lengths of the four tables, each a delta to the previous block's, with run codes.
  byte lengths[kTableSize];
  for (uint32_t i = 0; i < kTableSize;) {
    if (input.bytePos > readTop - 5 && !RefillInput()) return false;
    const uint32_t symbol = DecodeSymbol(input, preTable);
    if (symbol < 16) {
      lengths[i] = static_cast<byte>((symbol + oldLengths[i]) & 15);
      i++;
    } else if (symbol < 18) {
      // A repeat of the previous length; at the first position there is none, and the block is refused.
      if (i == 0) return false;
      uint32_t count = symbol == 16 ? 3 + input.ReadBits(3) : 11 + input.ReadBits(7);
      for (; count > 0 && i < kTableSize; count--, i++) lengths[i] = lengths[i - 1];
    } else {
      uint32_t count = symbol == 18 ? 3 + input.ReadBits(3) : 11 + input.ReadBits(7);
      for (; count > 0 && i < kTableSize; count--) lengths[i++] = 0;
    }
  }
  tablesRead = true;
  if (input.bytePos > readTop) return false;

  mainTable.Build(lengths, kMainSymbols);
  distTable.Build(lengths + kMainSymbols, kDistSymbols);
  lowDistTable.Build(lengths + kMainSymbols + kDistSymbols, kLowDistSymbols);
  repLenTable.Build(lengths + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols);
  MemCopy(oldLengths, lengths, kTableSize);
  return true;
}

bool LzDecoder::ReadEndOfBlock() {
  const uint32_t head = input.PeekBits16();
  bool newTables;
  if (head & 0x8000) {
    input.SkipBits(1);
    newTables = true;
  } else {
    input.SkipBits(2);
    newTables = (head & 0x4000) != 0;
  }
  tablesRead = !newTables;
  // Bit 15 clear ends the entry; bit 14 then only tells the next solid entry whether tables follow.
  if ((head & 0x8000) == 0) return false;
  return ReadTables();
}

bool LzDecoder::ReadPpmHeader() { return ppm.ReadPpmHeader(this, &ppmEscape, ppmMemoryLimit); }

bool LzDecoder::DecodePpmRun() {
  // The bytes that fit before the per-symbol checks of the main loop could act: no wrap of writePos and no
  // flush below the limit (the same bound as the LZ loop's). After LoopChecks it is at least writePos.
  uint32_t limit = flushedPos > writePos ? flushedPos - kFlushMargin : flushedPos + kWindowSize - kFlushMargin;
  if (limit > kWindowSize - 1) limit = kWindowSize - 1;
  checkDue = input.bytePos > readBorder;
  uint32_t written = 0;
  const PpmModel::RunEnd end = ppm.DecodeRun(window + writePos, limit - writePos + 1, ppmEscape, &written);
  writePos += written;
  if (end == PpmModel::RunFail) return false;
  if (end != PpmModel::RunEscape) return true;
  // The escape byte: the next decoded byte says what it stands for.
  const int32_t c = ppmEscape;
  switch (ppm.DecodeByte()) {
    case 0:  // a new block of either kind
      return ReadTables();
    case 2:  // end of the entry
    case -1:
      return false;
    case 3:
      return filterSet.ReadFilterPpm([this] { return ppm.DecodeByte(); }, writePos & kWindowMask, flushedPos);
    case 4: {  // a long match: three distance bytes, then the length; the match history stays as it is
      int32_t b[4];
      for (int32_t& v : b)
        if ((v = ppm.DecodeByte()) < 0) return false;
      const uint32_t length = static_cast<uint32_t>(b[3]) + 32;
      // Up to 287 bytes: more than the room the main loop keeps free before unwritten data. Write out first
      // rather than overwrite bytes that have not reached the sink yet.
      if (writePos != flushedPos && ((flushedPos - writePos) & kWindowMask) < length) FlushWindow();
      CopyMatch(length,
                (static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2])) + 2);
      return true;
    }
    case 5: {  // a run of the previous byte
      const int32_t length = ppm.DecodeByte();
      if (length < 0) return false;
      CopyMatch(static_cast<uint32_t>(length) + 4, 1);
      return true;
    }
    default:  // 1 and 6-255: the escape byte itself
      window[writePos++] = static_cast<byte>(c);
      return true;
  }
}

bool LzDecoder::ReadFilterRecordLz() {
  const uint32_t flags = input.ReadBits(8);
  uint32_t length = (flags & 7) + 1;
  if (length == 7)
    length = input.ReadBits(8) + 7;
  else if (length == 8)
    length = input.ReadBits(16);
  GrowArray<byte> bytes(length);
  for (uint32_t i = 0; i < length; i++) {
    // The record's bytes follow in the bit stream as it stands, without alignment.
    if (input.bytePos >= readTop - 1 && !RefillInput() && i < length - 1) return false;
    bytes[i] = static_cast<byte>(input.ReadBits(8));
  }
  return filterSet.AddFilter(flags, bytes.Data(), length, writePos & kWindowMask, flushedPos);
}

LzDecoder::LoopStep LzDecoder::LoopChecks() {
  writePos &= kWindowMask;
  if (input.bytePos > readBorder && !RefillInput()) return LoopLeave;
  if (writePos != flushedPos && ((flushedPos - writePos) & kWindowMask) < kFlushMargin) {
    FlushWindow();
    if (writtenSize > destSize) return LoopReturn;
  }
  return LoopGo;
}

void LzDecoder::DecodeLoop() {
  for (;;) {
    LoopStep step;
    if (blockType == BlockPpm) {
      step = LoopChecks();
      if (step == LoopGo && !DecodePpmRun()) step = LoopLeave;
    } else {
      step = DecodeLzBlock();
    }
    if (step == LoopReturn) return;
    if (step == LoopLeave) break;
  }
  FlushWindow();
}

LzDecoder::LoopStep LzDecoder::DecodeLzBlock() {
  for (;;) {
    const LoopStep step = LoopChecks();
    if (step != LoopGo) return step;
    // No flush is due while the free room before flushedPos stays at least kFlushMargin; at flushedPos
    // itself the window is empty. Positions stay below the window size.
    int32_t fastLimit = flushedPos > writePos ? static_cast<int32_t>(flushedPos) - static_cast<int32_t>(kFlushMargin)
                                              : static_cast<int32_t>(flushedPos + kWindowSize - kFlushMargin);
    if (fastLimit > static_cast<int32_t>(kWindowSize - 1)) fastLimit = kWindowSize - 1;
    const uint32_t symbol = DecodeRounds(readBorder - static_cast<int32_t>(kRoundLeadBytes),
                                         fastLimit - static_cast<int32_t>(kRoundSymbols - 1));
    if (symbol == 0) continue;
    // 256: end of block; 257: a filter record.
    const bool goOn = symbol == 256 ? ReadEndOfBlock() : ReadFilterRecordLz();
    if (!goOn) return LoopLeave;
    if (blockType != BlockLz) return LoopGo;
  }
}

// Kept apart from DecodeLzBlock so that the loop holds no call: its state then stays in registers.
__attribute__((noinline)) uint32_t LzDecoder::DecodeRounds(int32_t inBorder, int32_t outLimit) {
  // What a round may assume: each symbol it decodes starts where the per-symbol checks of the main loop
  // (LoopChecks) would do nothing, that is at an input position of at most readBorder, with writePos
  // below the window size and no flush due (at most fastLimit). The checks ran for the first symbol of the
  // first round. The bounds test, after the first symbol of a round and at its end, establishes the rest
  // for a whole round of kRoundSymbols symbols: the bit buffer's next byte at most inBorder (readBorder -
  // kRoundLeadBytes; the next bit lies before that byte, a round's second symbol at most kRoundLeadBytes
  // after it), and writePos at most outLimit (fastLimit less one for the literal before the second symbol).
  // When it fails, the loop returns to the checks.
  //
  // The state lives in locals: window stores may alias anything, so members would be reloaded after every
  // byte written. It goes back to the members on the way out. Matches use the members of their history.
  uint32_t* const dist = oldDist;
  byte* const win = window;
  BitBuffer in;
  in.Start(input.buffer + input.bytePos, static_cast<uint32_t>(input.bitPos));
  uint32_t wp = writePos;
  // A border before the buffer's start leaves room for no round: then each call decodes a single symbol.
  if (inBorder < 0) outLimit = -1;
  const byte* const inEnd = input.buffer + (inBorder < 0 ? 0 : inBorder);
  auto outOfBounds = [&]() __attribute__((always_inline)) {
    return __builtin_expect(in.Next() > inEnd || static_cast<int32_t>(wp) > outLimit, 0);
  };
  auto pushDistance = [&](uint32_t distance) __attribute__((always_inline)) {
    dist[3] = dist[2], dist[2] = dist[1], dist[1] = dist[0], dist[0] = distance;
  };
  // The refills of the two schedules (see kWideWord); on the wide word within a match only when fewer than
  // n bits are left.
  auto refillWide = [&]() __attribute__((always_inline)) {
    if constexpr (kWideWord) in.Refill();
  };
  auto ensureWide = [&](uint32_t n) __attribute__((always_inline)) {
    if constexpr (kWideWord) {
      if (__builtin_expect(in.count < n, 0)) in.Refill();
    }
  };
  auto refillNarrow = [&]() __attribute__((always_inline)) {
    if constexpr (!kWideWord) in.Refill();
  };
  // The main entry of the next symbol, looked up before the refill that precedes its use.
  auto lookAhead = [&]() __attribute__((always_inline)) {
    refillNarrow();
    return mainTable.DecodeTop(in.word);
  };
  uint32_t entry = lookAhead();
  uint32_t special = 0;

  for (;;) {
    TOLVEX_ASSERT((in.BitOffset(input.buffer) >> 3) <= BitReader::kBufferSize && wp < kWindowSize);
    refillWide();
    if (entry < kFirstSpecial) {
      in.Drop(entry & kEntryTotalMask);
      win[wp++] = static_cast<byte>(entry >> kMainSymbolShift);
      if (outOfBounds()) break;
      entry = lookAhead();
      if (entry < kFirstSpecial) {
        in.Drop(entry & kEntryTotalMask);
        win[wp++] = static_cast<byte>(entry >> kMainSymbolShift);
        entry = lookAhead();
        if (outOfBounds()) break;
        continue;
      }
    }

    // Any other main symbol; its code and extra bits are still in the buffer.
    const uint32_t total = entry & kEntryTotalMask;
    // A new match's length or a short match's distance, with its extra bits.
    const uint32_t value = ((entry >> kEntryValueShift) + in.Bits(total)) & kMainValueMask;
    uint32_t length, distance;
    if (entry >= kFirstNewMatch) {
      length = value;
      in.Drop(total);
      refillNarrow();
      const uint32_t d = distTable.DecodeTop(in.word);
      const uint32_t dTotal = d & kEntryTotalMask;
      uint32_t bits;
      if constexpr (kWideWord) {
        ensureWide(dTotal + kBitsPerLookup);
        bits = in.Bits(dTotal);
        in.Drop(dTotal);
      } else {
        const uint32_t dExtra = (d >> kEntryExtraShift) & kEntryExtraMask;
        const uint32_t code = in.Bits(dTotal - dExtra);
        in.Drop(dTotal - dExtra);
        in.Refill();
        bits = code << dExtra | in.Top(dExtra);
        in.Drop(dExtra);
      }
      distance = ((d >> kEntryValueShift) + bits) & kDistValueMask;
      if (d & kFarDistance) {
        distance = distance * 16 + 1;
        if (lowDistRepeat > 0) {
          lowDistRepeat--;
          distance += prevLowDist;
        } else {
          refillNarrow();
          const uint32_t low = lowDistTable.DecodeTop(in.word);
          in.Drop(low & kEntryTotalMask);
          const uint32_t lowSymbol = low >> kEntryValueShift;
          if (lowSymbol == 16) {
            lowDistRepeat = 15;
            distance += prevLowDist;
          } else {
            distance += lowSymbol;
            prevLowDist = lowSymbol;
          }
        }
      }
      length += (distance >= 0x2000) + (distance >= 0x40000);
      pushDistance(distance);
      ensureWide(kBitsPerLookup);
    } else if (entry >= kFirstShortMatch) {
      distance = value;
      in.Drop(total);
      length = 2;
      pushDistance(distance);
    } else {
      const uint32_t symbol = entry >> kMainSymbolShift;
      in.Drop(total);
      if (symbol >= 259) {
        // Distance k moves to the front, the ones before it down one place.
        const uint32_t k = symbol - 259;
        const uint32_t d0 = dist[0], d1 = dist[1], d2 = dist[2];
        distance = dist[k];
        dist[3] = k >= 3 ? d2 : dist[3];
        dist[2] = k >= 2 ? d1 : d2;
        dist[1] = k >= 1 ? d0 : d1;
        dist[0] = distance;
        refillNarrow();
        const uint32_t r = repLenTable.DecodeTop(in.word);
        const uint32_t rTotal = r & kEntryTotalMask;
        ensureWide(rTotal + kBitsPerLookup);
        length = ((r >> kEntryValueShift) + in.Bits(rTotal)) & kRepLenValueMask;
        in.Drop(rTotal);
      } else if (symbol == 258) {
        if (lastLength == 0) {
          entry = lookAhead();
          if (outOfBounds()) break;
          continue;
        }
        length = lastLength;
        distance = lastDist;
      } else {
        special = symbol;  // 256 or 257, for DecodeLzBlock
        break;
      }
    }
    entry = lookAhead();
    lastDist = distance;
    lastLength = length;
    const uint32_t from = wp;
    wp = CopyMatchAt(win, wp, length, distance);
    // A copy across the window end leaves wp below `from`, where the bounds (worked out for positions from
    // the last check on) no longer tell whether a flush is due: back to the checks.
    if (wp < from || outOfBounds()) break;
  }

  writePos = wp;
  const uint32_t bit = in.BitOffset(input.buffer);
  input.bytePos = static_cast<int32_t>(bit >> 3);
  input.bitPos = static_cast<int32_t>(bit & 7);
  return special;
}

void LzDecoder::FlushWindow() {
  writePos &= kWindowMask;
  // Writes up to writePos, running the filters whose blocks are complete; an incomplete one holds back the
  // data from its start.
  flushedPos = filterSet.FlushWindow(window, flushedPos, writePos, *this);
}

void LzDecoder::WriteArea(uint32_t start, uint32_t end) {
  if (end < start) {
    WriteData(window + start, kWindowSize - start);
    WriteData(window, end);
  } else {
    WriteData(window + start, end - start);
  }
}

void LzDecoder::WriteData(const byte* data, uint32_t size) {
  if (writtenSize >= destSize) return;
  const int64_t room = destSize - writtenSize;
  sink->WriteUnpacked(data, room < size ? static_cast<uint32_t>(room) : size);
  writtenSize += size;
}

void LzDecoder::WriteFiltered(const byte* data, uint32_t size) {
  sink->WriteUnpacked(data, size);
  writtenSize += size;
}
