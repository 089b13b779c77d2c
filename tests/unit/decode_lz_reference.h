// A plain, slow rendering of the LZ decoding steps for differential tests: bit by bit reads, the code
// length search of the table rule, byte-by-byte match copies with every position wrapped, and the flush
// rules of the main loop. One non-solid entry without PPM blocks or filter records (either ends it).
// It shares no code with the decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace lzref {

using Bytes = std::vector<uint8_t>;

// Canonical prefix-code table: symbols are ordered by code length, then by symbol index, and
// limits[k] is the first left-justified 16-bit code value longer than k bits.
struct Table {
  uint32_t count = 0, limits[16] = {}, first[16] = {};
  std::vector<uint32_t> symbols;
  void Build(const uint8_t* lengths, uint32_t n) {
    uint32_t c[16] = {};
    // Only the low four bits of each length count; zero-length symbols are counted here but
    // dropped just below, so they get no code.
    for (uint32_t i = 0; i < n; i++) c[lengths[i] & 15]++;
    c[0] = 0;
    symbols.assign(n, 0);
    uint32_t acc = 0;
    limits[0] = first[0] = 0;
    for (int k = 1; k < 16; k++) {
      // acc doubles with each length step. For example, one symbol of length 1 gives acc = 2 and
      // limit 2 << 14 = 0x8000, so every code below 0x8000 has length 1.
      acc = 2 * (acc + c[k]);
      uint32_t l = acc << (15 - k);
      // Cap at 0xFFFF: an over-full length set would otherwise push a limit past 16 bits.
      limits[k] = l > 0xFFFF ? 0xFFFF : l;
      first[k] = first[k - 1] + c[k - 1];
    }
    uint32_t next[16];
    std::memcpy(next, first, sizeof(next));
    for (uint32_t i = 0; i < n; i++)
      if (lengths[i] & 15) symbols[next[lengths[i] & 15]++] = i;
    count = n;
  }
};

// Decodes `stream` (declared size destSize) as a fresh non-solid entry, refilling 32 KiB input buffers
// from it exactly as the decoder is described to. *outside is set when the stream reached a PPM block or a
// filter record, where this rendering stops.
inline Bytes Decode(const Bytes& stream, int64_t destSize, bool* outside = nullptr) {
  bool ignored;
  if (outside == nullptr) outside = &ignored;
  *outside = false;
  static const int lbase[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static const int lbits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static const int sbase[8] = {0, 4, 8, 16, 32, 64, 128, 192}, sbits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
  uint32_t dbase[60], dbits[60];
  for (int i = 0; i < 60; i++) dbits[i] = i < 4 ? 0 : i < 34 ? (i - 4) / 2 + 1 : i < 48 ? 16 : 18;
  dbase[0] = 0;
  for (int i = 1; i < 60; i++) dbase[i] = dbase[i - 1] + (1u << dbits[i - 1]);

  // W is the 4 MiB window and M its mask; every window position is reduced with M.
  const uint32_t W = 0x400000, M = W - 1;
  // The window is kept from call to call (zeroed again each time): a fresh 4 MiB block per call costs its
  // page faults every time, which is most of a fuzz input's time.
  static std::vector<uint8_t> win;
  win.assign(W, 0);
  // The 64 zero bytes past the 32 KiB that refill fills let peek read past readTop, seeing only
  // zero bits there.
  std::vector<uint8_t> buf(32768 + 64, 0);
  size_t fed = 0;
  int32_t bytePos = 0, bitPos = 0, readTop = 0, readBorder = 0;
  uint32_t writePos = 0, flushedPos = 0;
  int64_t written = 0;
  Bytes out;
  auto refill = [&]() {
    int32_t left = readTop - bytePos;
    // Reads have gone past the data held, so the input is exhausted. Once the stream is used up,
    // refill still succeeds with n = 0 and later reads see zeros.
    if (left < 0) return false;
    // When over 16 KiB has been consumed, the unread tail is moved to the front. For example,
    // bytePos 0x5000 and readTop 0x8000 move 0x3000 bytes, and then want = 0x5000.
    if (bytePos > 0x4000) {
      std::memmove(buf.data(), buf.data() + bytePos, left);
      bytePos = 0;
      readTop = left;
    }
    uint32_t want = (32768 - readTop) & ~15u;
    size_t n = std::min<size_t>(want, stream.size() - fed);
    std::memcpy(buf.data() + readTop, stream.data() + fed, n);
    fed += n;
    readTop += static_cast<int32_t>(n);
    // The main loop refills once it comes within 30 bytes of readTop.
    readBorder = readTop - 30;
    return true;
  };
  auto peek = [&]() -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < 16; i++) {
      uint32_t bit = bitPos + i;
      // Bits are taken most significant first; bitPos counts from the top bit of the byte.
      v = v << 1 | ((buf[bytePos + (bit >> 3)] >> (7 - (bit & 7))) & 1);
    }
    return v;
  };
  auto skip = [&](uint32_t n) {
    bytePos += (bitPos + n) >> 3;
    bitPos = (bitPos + n) & 7;
  };
  auto get = [&](uint32_t n) {
    uint32_t v = peek() >> (16 - n);
    skip(n);
    return v;
  };
  auto decode = [&](const Table& t) {
    // Only 15 bits are compared, and k never passes 15.
    uint32_t v = peek() & 0xFFFE;
    uint32_t k = 1;
    while (k < 15 && v >= t.limits[k]) k++;
    skip(k);
    uint32_t index = t.first[k] + ((v - t.limits[k - 1]) >> (16 - k));
    // An index past the table, possible with an incomplete length set, falls back to entry 0.
    if (index >= t.count) index = 0;
    return t.symbols[index];
  };
  auto writeData = [&](const uint8_t* p, uint32_t n) {
    if (written >= destSize) return;
    int64_t take = std::min<int64_t>(n, destSize - written);
    out.insert(out.end(), p, p + take);
    // written counts the full n even when the output is truncated at destSize. That lets the
    // caller detect overrun with written > destSize.
    written += n;
  };
  auto flush = [&]() {
    writePos &= M;
    if (writePos < flushedPos) {
      writeData(win.data() + flushedPos, W - flushedPos);
      writeData(win.data(), writePos);
    } else {
      writeData(win.data() + flushedPos, writePos - flushedPos);
    }
    flushedPos = writePos;
  };
  // Copying one byte at a time makes overlapping copies repeat: distance 1 with length 4 writes
  // the previous byte four times.
  auto copy = [&](uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) {
      win[writePos] = win[(writePos - distance) & M];
      writePos = (writePos + 1) & M;
    }
  };

  Table mainT, distT, lowT, repT, preT;
  uint8_t old[404] = {};
  uint32_t oldDist[4] = {}, lastDist = 0, lastLength = 0, prevLow = 0;
  int32_t lowRepeat = 0;
  bool tablesRead = false;
  auto readTables = [&]() {
    if (bytePos > readTop - 25 && !refill()) return false;
    // Tables start on a byte boundary. Bit 15 of the next bits marks a PPM block; when bit 14 is
    // clear, the lengths from the previous tables are reset to zero.
    skip((8 - bitPos) & 7);
    uint32_t b = peek();
    if (b & 0x8000) {
      *outside = true;  // a PPM block
      return false;
    }
    prevLow = 0;
    lowRepeat = 0;
    if (!(b & 0x4000)) std::memset(old, 0, sizeof(old));
    skip(2);
    uint8_t pre[20];
    for (int i = 0; i < 20;) {
      uint32_t l = get(4);
      // In the pre-code lengths, a 15 is followed by four more bits: 0 means a real length of 15,
      // and z means z + 2 zero lengths.
      if (l == 15) {
        uint32_t z = get(4);
        if (z == 0) {
          pre[i++] = 15;
        } else {
          for (uint32_t n = z + 2; n > 0 && i < 20; n--) pre[i++] = 0;
        }
      } else {
        pre[i++] = static_cast<uint8_t>(l);
      }
    }
    preT.Build(pre, 20);
    uint8_t len[404];
    for (int i = 0; i < 404;) {
      if (bytePos > readTop - 5 && !refill()) return false;
      uint32_t s = decode(preT);
      if (s < 16) {
        // Lengths are stored as deltas against the previous tables, modulo 16.
        len[i] = (s + old[i]) & 15;
        i++;
      } else if (s < 18) {
        // A repeat of the previous length cannot come first.
        if (i == 0) return false;
        uint32_t n = s == 16 ? 3 + get(3) : 11 + get(7);
        for (; n > 0 && i < 404; n--, i++) len[i] = len[i - 1];
      } else {
        uint32_t n = s == 18 ? 3 + get(3) : 11 + get(7);
        for (; n > 0 && i < 404; n--) len[i++] = 0;
      }
    }
    tablesRead = true;
    // If the table data ran past the input, no tables are built.
    if (bytePos > readTop) return false;
    mainT.Build(len, 299);
    distT.Build(len + 299, 60);
    lowT.Build(len + 359, 17);
    repT.Build(len + 376, 28);
    std::memcpy(old, len, 404);
    return true;
  };

  if (!refill()) return out;
  if (!readTables()) return out;
  for (;;) {
    writePos &= M;
    if (bytePos > readBorder && !refill()) break;
    // The window is flushed when fewer than 260 bytes remain before unflushed data; 260 is the
    // longest single copy here (258 plus two distance bonuses).
    if (writePos != flushedPos && ((flushedPos - writePos) & M) < 260) {
      flush();
      if (written > destSize) return out;
    }
    uint32_t s = decode(mainT);
    if (s < 256) {
      win[writePos++] = static_cast<uint8_t>(s);
    } else if (s >= 271) {
      // Symbols 271 and above are new matches. For example, slot k = 27 gives 224 + 3 plus up to
      // 31 from five extra bits.
      uint32_t k = s - 271, length = lbase[k] + 3;
      if (lbits[k]) length += get(lbits[k]);
      uint32_t d = decode(distT), distance = dbase[d] + 1, e = dbits[d];
      if (e) {
        if (d <= 9) {
          distance += get(e);
        } else {
          // For distance slots above 9, the low four bits come from lowT. With d = 10, dbits is 4
          // and dbase is 32, so the distance is 33 plus that symbol.
          if (e > 4) distance += get(e - 4) << 4;
          if (lowRepeat > 0) {
            lowRepeat--;
            distance += prevLow;
          } else {
            uint32_t l = decode(lowT);
            if (l == 16) {
              // Symbol 16 reuses prevLow now and for the next 15 low-bit reads.
              lowRepeat = 15;
              distance += prevLow;
            } else {
              distance += l;
              prevLow = l;
            }
          }
        }
      }
      if (distance >= 0x2000) length++;
      if (distance >= 0x40000) length++;
      oldDist[3] = oldDist[2], oldDist[2] = oldDist[1], oldDist[1] = oldDist[0], oldDist[0] = distance;
      lastDist = distance, lastLength = length;
      copy(length, distance);
    } else if (s == 256) {
      uint32_t b = peek();
      if (b & 0x8000) {
        skip(1);
        tablesRead = true;
        if (!readTables()) break;
      } else {
        // A 0 bit after symbol 256 ends the entry.
        skip(2);
        break;
      }
    } else if (s == 257) {
      *outside = true;  // a filter record
      break;
    } else if (s == 258) {
      // Symbol 258 repeats the last match, which may be a length of zero.
      if (lastLength) copy(lastLength, lastDist);
    } else if (s <= 262) {
      // Symbols 259 to 262 reuse a stored distance and move it to the front of the history.
      uint32_t k = s - 259, distance = oldDist[k];
      for (uint32_t i = k; i > 0; i--) oldDist[i] = oldDist[i - 1];
      oldDist[0] = distance;
      uint32_t r = decode(repT), length = lbase[r] + 2;
      if (lbits[r]) length += get(lbits[r]);
      lastDist = distance, lastLength = length;
      copy(length, distance);
    } else {
      // Symbols 263 and up are length-2 matches with short distances; slot 0 covers distances 1 to
      // 4.
      uint32_t k = s - 263, distance = sbase[k] + 1 + get(sbits[k]);
      oldDist[3] = oldDist[2], oldDist[2] = oldDist[1], oldDist[1] = oldDist[0], oldDist[0] = distance;
      lastDist = distance, lastLength = 2;
      copy(2, distance);
    }
  }
  flush();
  (void)tablesRead;
  return out;
}

}  // namespace lzref
