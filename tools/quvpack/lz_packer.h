// Methods 0x31..0x35: LZ77 over a 4 MiB window with Huffman-coded symbols.
//
// The packer parses the data with hash chains (lazy matching from level 2 on), turns each match into the
// cheapest symbol the format offers (repeat of the last match, one of the four previous distances, a short
// distance, or a new match with its distance slot and low-distance code), groups the symbols into blocks whose
// statistics are alike and writes every block behind a delta-coded table block. In a solid stream the window,
// the match history and the code tables carry over from one entry to the next; an entry ends with the
// end-of-entry code and the bit that lets the next entry keep the current tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/quvpack/filter_encode.h"
#include "tools/quvpack/packer.h"

namespace quvw {

class LzPacker : public Packer {
 public:
  // level 1 (fastest) to 5 (smallest output); the method byte is 0x30 + level.
  explicit LzPacker(int level);
  ~LzPacker() override;

  // The method of the entry packed last: 0x30 when that entry was stored (see SetStoreFallback).
  uint8_t Method() const override { return method_; }
  std::vector<uint8_t> Pack(const uint8_t* data, size_t size, bool solid) override;
  // As Pack, with filter records (main symbol 257) coded before the bytes at their offsets (sorted).
  std::vector<uint8_t> PackWithRecords(const uint8_t* data, size_t size, bool solid,
                                       const std::vector<FilterRecordAt>& records);

  // On by default: an entry that starts a stream (not solid) and does not get smaller is stored (method
  // 0x30) instead, and the stream starts afresh with the next entry. Empty entries are always coded.
  void SetStoreFallback(bool on) { storeFallback_ = on; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint8_t method_;
  bool storeFallback_ = true;
};

}  // namespace quvw
