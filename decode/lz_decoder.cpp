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

// The most input one LZ symbol takes with its fields: the main code, the length bits of the longest slot,
// the distance code, and for a far slot its high bits (all but the low four) and the low-distance code.
constexpr uint32_t kMaxSymbolBits = HuffTable::kMaxLength + kLengthBits[27] + HuffTable::kMaxLength +
                                    (kDist.bits[LzDecoder::kDistSymbols - 1] - 4u) + HuffTable::kMaxLength;
// Bytes a symbol touches: its bits from any bit position, and the last 4-byte load.
constexpr uint32_t kMaxSymbolBytes = (kMaxSymbolBits + 7) / 8 + 1 + 4;
// The hot loop reads one symbol after each refill test passed (position <= readTop - kRefillMargin): it
// stays within the valid input.
static_assert(kMaxSymbolBytes <= LzDecoder::kRefillMargin, "a symbol after the refill test stays in the valid bytes");
// After a refill that found no more data the position may reach readTop <= kBufferSize: a symbol read
// there stays within the zero padding.
static_assert(kMaxSymbolBytes <= BitReader::kPadding, "a symbol from the end of the buffer stays in the padding");

// The hot loop reads the input through these: a 4-byte load at the byte of the next bit. The callers keep
// the byte position within BitReader::kLoadLimit (see DecodeLzBlock).
inline uint32_t Peek16(const byte* buffer, uint32_t bits) {
  return (LoadBigEndian32(buffer + (bits >> 3)) << (bits & 7)) >> 16;
}
inline uint32_t TakeBits(const byte* buffer, uint32_t& bits, uint32_t n) {
  const uint32_t value = Peek16(buffer, bits) >> (16 - n);
  bits += n;
  return value;
}
inline uint32_t TakeSymbol(const byte* buffer, uint32_t& bits, const HuffTable& table) {
  const uint32_t entry = table.Lookup(Peek16(buffer, bits));
  bits += entry & 15;
  return entry >> 4;
}

inline void Copy8(byte* dest, const byte* src) {
  uint64_t word;
  __builtin_memcpy(&word, src, 8);
  __builtin_memcpy(dest, &word, 8);
}
inline void Copy4(byte* dest, const byte* src) {
  uint32_t word;
  __builtin_memcpy(&word, src, 4);
  __builtin_memcpy(dest, &word, 4);
}

// The byte-by-byte match copy with every position taken modulo the window size.
inline uint32_t CopyWrapped(byte* window, uint32_t writePos, uint32_t length, uint32_t distance) {
  for (uint32_t i = 0; i < length; i++) {
    window[writePos] = window[(writePos - distance) & LzDecoder::kWindowMask];
    writePos = (writePos + 1) & LzDecoder::kWindowMask;
  }
  return writePos;
}

// Copies a match inside the window with the result of the byte-by-byte copy. Without a wrap of source or
// destination it copies in words: with distance >= 8 every 8-byte word read lies before the word written
// (or was written by an earlier word), and the last word is taken to end exactly at the match end, so no
// byte past the match is touched. Returns the new write position, which may equal the window size.
inline uint32_t CopyMatchAt(byte* window, uint32_t writePos, uint32_t length, uint32_t distance) {
  if (writePos < distance || writePos + length > LzDecoder::kWindowSize)
    return CopyWrapped(window, writePos, length, distance);
  byte* dest = window + writePos;
  const byte* src = dest - distance;
  if (distance >= 8) {
    if (length >= 8) {
      uint32_t done = 0;
      do {
        Copy8(dest + done, src + done);
        done += 8;
      } while (done + 8 <= length);
      if (done < length) Copy8(dest + length - 8, src + length - 8);
    } else if (length >= 4) {
      Copy4(dest, src);
      Copy4(dest + length - 4, src + length - 4);
    } else {
      for (uint32_t i = 0; i < length; i++) dest[i] = src[i];
    }
  } else if (distance == 1) {
    __builtin_memset(dest, dest[-1], length);
  } else {
    for (uint32_t i = 0; i < length; i++) dest[i] = src[i];
  }
  return writePos + length;
}

}  // namespace

LzDecoder::LzDecoder(PackedSource* packedSource, UnpackedSink* unpackedSink)
    : source(packedSource), sink(unpackedSink) {
  // A match reaching before the first byte decoded since a non-solid start copies zeros.
  window = static_cast<byte*>(MemAllocZeroed(kWindowSize));
  if (window == nullptr) ReportMemoryError();
  ResetState(false);
}

LzDecoder::~LzDecoder() { MemFree(window); }

void LzDecoder::Reset() {
  MemFill(window, 0, kWindowSize);
  // A stream that ends early reads on into bytes an earlier one left in the buffer.
  MemFill(input.buffer, 0, BitReader::kBufferSize + BitReader::kPadding);
  ResetState(false);
  // The tables too: a solid entry after a table block that ended past the data decodes with them as they stand.
  mainTable = distTable = lowDistTable = repLenTable = preTable = HuffTable();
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
  // The loop works on local copies of the hot state; window stores may alias anything, so members would be
  // reloaded after every byte written. Sync() puts them back before any call that uses them. The distance
  // history stays in oldDist: only matches touch it, and as four locals it cost every literal shuffles.
  uint32_t* const dist = oldDist;
  byte* const win = window;
  const byte* const buf = input.buffer;
  uint32_t bits = static_cast<uint32_t>(input.bytePos) * 8 + static_cast<uint32_t>(input.bitPos);
  uint32_t wp = writePos;
  uint32_t matchDist = lastDist, matchLength = lastLength;
  uint32_t lowBits = prevLowDist;
  int32_t lowRepeat = lowDistRepeat;
  int32_t border = readBorder;
  // Up to fastLimit the per-symbol checks are known to do nothing: writePos needs no wrap and no flush is
  // due. The first symbol always goes through the checks.
  int32_t fastLimit = -1;

  auto sync = [&] {
    writePos = wp;
    input.bytePos = static_cast<int32_t>(bits >> 3);
    input.bitPos = static_cast<int32_t>(bits & 7);
    lastDist = matchDist;
    lastLength = matchLength;
    prevLowDist = lowBits;
    lowDistRepeat = lowRepeat;
  };
  auto reload = [&] {
    bits = static_cast<uint32_t>(input.bytePos) * 8 + static_cast<uint32_t>(input.bitPos);
    wp = writePos;
    lowBits = prevLowDist;
    lowRepeat = lowDistRepeat;
    border = readBorder;
  };

  for (;;) {
    if (static_cast<int32_t>(wp) > fastLimit || static_cast<int32_t>(bits >> 3) > border) {
      sync();
      const LoopStep step = LoopChecks();
      if (step != LoopGo) return step;
      reload();
      // No flush is due while the free room before flushedPos stays at least kFlushMargin; at flushedPos
      // itself the window is empty. Positions stay below the window size.
      fastLimit = flushedPos > wp ? static_cast<int32_t>(flushedPos) - static_cast<int32_t>(kFlushMargin)
                                  : static_cast<int32_t>(flushedPos + kWindowSize - kFlushMargin);
      if (fastLimit > static_cast<int32_t>(kWindowSize - 1)) fastLimit = kWindowSize - 1;
    }
    // Here the byte position is at most readTop <= kBufferSize (a refill succeeded) or at most readBorder,
    // and one symbol with its extra fields takes at most kMaxSymbolBytes: every load below stays within
    // kLoadLimit (the static asserts at kMaxSymbolBytes).
    TOLVEX_ASSERT((bits >> 3) <= BitReader::kBufferSize && wp < kWindowSize);
    const uint32_t symbol = TakeSymbol(buf, bits, mainTable);
    if (symbol < 256) {
      win[wp++] = static_cast<byte>(symbol);
      continue;
    }
    uint32_t length, distance;
    if (symbol >= 271) {
      const uint32_t slot = symbol - 271;
      length = kLengthBase[slot] + 3u;
      if (kLengthBits[slot] != 0) length += TakeBits(buf, bits, kLengthBits[slot]);
      const uint32_t distSlot = TakeSymbol(buf, bits, distTable);
      distance = kDist.base[distSlot] + 1;
      const uint32_t extra = kDist.bits[distSlot];
      if (extra != 0) {
        if (distSlot <= 9) {
          distance += TakeBits(buf, bits, extra);
        } else {
          if (extra > 4) distance += TakeBits(buf, bits, extra - 4) << 4;
          if (lowRepeat > 0) {
            lowRepeat--;
            distance += lowBits;
          } else {
            const uint32_t low = TakeSymbol(buf, bits, lowDistTable);
            if (low == 16) {
              lowRepeat = 15;
              distance += lowBits;
            } else {
              distance += low;
              lowBits = low;
            }
          }
        }
      }
      if (distance >= 0x2000) {
        length++;
        if (distance >= 0x40000) length++;
      }
      dist[3] = dist[2], dist[2] = dist[1], dist[1] = dist[0], dist[0] = distance;
    } else if (symbol >= 263) {
      const uint32_t slot = symbol - 263;
      distance = kShortBase[slot] + 1u + TakeBits(buf, bits, kShortBits[slot]);
      length = 2;
      dist[3] = dist[2], dist[2] = dist[1], dist[1] = dist[0], dist[0] = distance;
    } else if (symbol >= 259) {
      const uint32_t k = symbol - 259;
      distance = dist[k];
      for (uint32_t i = k; i > 0; i--) dist[i] = dist[i - 1];
      dist[0] = distance;
      const uint32_t slot = TakeSymbol(buf, bits, repLenTable);
      length = kLengthBase[slot] + 2u;
      if (kLengthBits[slot] != 0) length += TakeBits(buf, bits, kLengthBits[slot]);
    } else if (symbol == 258) {
      if (matchLength != 0) {
        const uint32_t from = wp;
        wp = CopyMatchAt(win, wp, matchLength, matchDist);
        if (wp < from) fastLimit = -1;  // wrapped: fastLimit was worked out for positions after `from`
      }
      continue;
    } else {
      // 256: end of block; 257: a filter record. Both leave the hot loop with the state written back.
      sync();
      const bool goOn = symbol == 256 ? ReadEndOfBlock() : ReadFilterRecordLz();
      if (!goOn) return LoopLeave;
      if (blockType != BlockLz) return LoopGo;
      reload();
      fastLimit = -1;
      continue;
    }
    matchDist = distance;
    matchLength = length;
    const uint32_t from = wp;
    wp = CopyMatchAt(win, wp, length, distance);
    // A copy across the window end leaves wp below `from`, where fastLimit (worked out for positions from
    // the last check on) no longer tells whether a flush is due.
    if (wp < from) fastLimit = -1;
  }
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
