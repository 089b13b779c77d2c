// Helpers for the filter tests: an MSB-first bit writer that speaks the record number encoding, and a code
// maker that gives a byte string a chosen CRC-32 and a valid check byte (how standard filters are named).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/crc32.h"

namespace filter_test {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (used_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      used_++;
    }
  }
  void PutNumber(uint32_t v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v < 0x10000) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v >> 16, 16);
      Put(v & 0xFFFF, 16);
    }
  }
  void PutBytes(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) Put(b, 8);
  }
  size_t BitCount() const { return used_; }
  std::vector<uint8_t> bytes;

 private:
  size_t used_ = 0;
};

// Fills the last six bytes of `code` so that its CRC-32 is `crc` and byte 0 is the XOR of all others. Both
// conditions are affine in the message bits, so one Gaussian elimination over GF(2) solves them.
inline bool ForgeCode(std::vector<uint8_t>& code, uint32_t crc) {
  const size_t n = code.size();
  if (n < 8) return false;
  InitCrc32();
  auto state = [&]() -> uint64_t {
    uint8_t x = 0;
    for (uint8_t b : code) x ^= b;
    return static_cast<uint64_t>(Crc32(code.data(), n)) | (static_cast<uint64_t>(x) << 32);
  };
  const uint64_t base = state();
  std::vector<uint64_t> cols;
  std::vector<int> bitIndex;
  for (size_t p = n - 6; p < n; p++) {
    for (int b = 0; b < 8; b++) {
      code[p] ^= static_cast<uint8_t>(1 << b);
      cols.push_back(state() ^ base);
      code[p] ^= static_cast<uint8_t>(1 << b);
      bitIndex.push_back(static_cast<int>(p * 8 + b));
    }
  }
  const uint64_t target = base ^ static_cast<uint64_t>(crc);  // want crc bits and parity 0
  // Eliminate: rows are the 40 condition bits; each column a free message bit.
  const int free = static_cast<int>(cols.size());
  std::vector<uint64_t> combo(free);  // which original columns make up each reduced column
  for (int i = 0; i < free; i++) combo[i] = 1ull << i;
  std::vector<int> pivotCol(40, -1);
  for (int row = 0; row < 40; row++) {
    int pick = -1;
    for (int c = 0; c < free; c++) {
      bool used = false;
      for (int r = 0; r < row; r++) used |= pivotCol[r] == c;
      if (!used && ((cols[c] >> row) & 1)) {
        pick = c;
        break;
      }
    }
    if (pick < 0) return false;
    pivotCol[row] = pick;
    for (int c = 0; c < free; c++) {
      if (c != pick && ((cols[c] >> row) & 1)) {
        cols[c] ^= cols[pick];
        combo[c] ^= combo[pick];
      }
    }
  }
  uint64_t flips = 0;
  for (int row = 0; row < 40; row++)
    if ((target >> row) & 1) flips ^= combo[pivotCol[row]];
  for (int i = 0; i < free; i++)
    if ((flips >> i) & 1) code[bitIndex[i] / 8] ^= static_cast<uint8_t>(1 << (bitIndex[i] % 8));
  uint8_t x = 0;
  for (size_t i = 1; i < n; i++) x ^= code[i];
  return Crc32(code.data(), n) == crc && x == code[0];
}

}  // namespace filter_test
