// PPM-coded entry data: block headers, the escape protocol inside the coded bytes (literal escape byte,
// matches, filter records, switch to another block, end of entry) and the packer that writes whole entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/quvpack/filter_encode.h"
#include "tools/quvpack/packer.h"
#include "tools/quvpack/ppm_model.h"

namespace quvw {

struct PpmOptions {
  int order = 6;            // 2..16, then 19, 22, ... 64
  uint32_t heapMib = 16;    // 1..256
  bool matches = true;      // escapes for long repeats when they are cheaper than coding the bytes
};

// Parses "ppm", "ppm:ORDER" or "ppm:ORDER:MB" (the part after "ppm"); throws std::invalid_argument.
PpmOptions ParsePpmMethod(const std::string& method);

// Escape codes that follow the escape byte in the decoded bytes.
enum PpmEscapeCode : uint8_t {
  kPpmNewBlock = 0,     // a block header of either kind follows
  kPpmLiteral = 1,      // the escape byte itself
  kPpmEndOfEntry = 2,
  kPpmFilter = 3,       // a filter record follows
  kPpmLongMatch = 4,    // three distance bytes (distance - 2) and a length byte (length - 32)
  kPpmRun = 5,          // a length byte (length - 4): a match at distance 1
};

struct PpmRecordAt {
  size_t offset;                 // the record is coded before the entry's byte at this offset
  std::vector<uint8_t> record;   // as SerializeFilterRecord makes it
};

struct PpmStats {
  uint64_t literals = 0, escapedLiterals = 0, longMatches = 0, runs = 0, matchedBytes = 0;
};

// Writes PPM blocks for a stream of entries. The decoder's window, escape byte and model persist across
// solid entries; `history` mirrors the window so that matches can reach earlier entries.
class PpmStreamEncoder {
 public:
  explicit PpmStreamEncoder(PpmOptions options);

  // Forgets everything (a non-solid entry): the next block resets the model.
  void ResetStream();
  // Appends the entry's bytes to the window history. Call once per entry, before coding it.
  void AddEntryData(const uint8_t* data, size_t size);
  // Starts a PPM block: header (reset when no model exists or `reset`), escape byte, range coder.
  void BeginBlock(std::vector<uint8_t>& out, uint8_t escape, bool reset);
  // Codes bytes [from, to) of the data last added (offsets within that entry), with matches where they pay
  // and `records` (sorted by offset, offsets within [from, to]) before the bytes they precede.
  void CodeRange(size_t from, size_t to, const std::vector<PpmRecordAt>& records = {});
  // Ends the block with the end-of-entry escape, or with the escape that announces another block (whose
  // header the caller then appends, byte-aligned, to `out`).
  void EndEntry() { EndBlock(kPpmEndOfEntry); }
  void EndForNewBlock() { EndBlock(kPpmNewBlock); }
  const PpmStats& stats() const { return stats_; }
  const ppm::Model& model() const { return model_; }

  // The least frequent byte value of the data: a good escape byte.
  static uint8_t PickEscape(const uint8_t* data, size_t size);

 private:
  void Symbol(int b);
  void EndBlock(uint8_t code);
  size_t FindMatch(size_t pos, size_t end, size_t& distance);
  void Insert(size_t pos);

  PpmOptions opt_;
  ppm::Model model_;
  std::vector<uint8_t>* out_ = nullptr;
  std::unique_ptr<ppm::RangeEncoder> rc_;
  uint8_t escape_ = 2;
  bool forceReset_ = true;
  // Window history: every byte of the stream so far; `entryBase` is where the current entry starts.
  std::vector<uint8_t> history_;
  size_t entryBase_ = 0;
  std::vector<uint32_t> head_, prev_;
  size_t inserted_ = 0;
  // Running estimate of the coded bits per literal byte, which decides whether a match pays.
  double bitsPerByte_ = 8.0;
  size_t mark_ = 0;
  uint64_t markLiterals_ = 0;
  PpmStats stats_;
};

// Method 0x35 entries coded as PPM blocks from start to end.
class PpmPacker : public Packer {
 public:
  explicit PpmPacker(PpmOptions options) : enc_(options) {}
  uint8_t Method() const override { return 0x35; }
  std::vector<uint8_t> Pack(const uint8_t* data, size_t size, bool solid) override;
  PpmStreamEncoder& encoder() { return enc_; }

 private:
  PpmStreamEncoder enc_;
};

}  // namespace quvw
