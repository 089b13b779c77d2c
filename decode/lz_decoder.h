// The decoder of the 29/36 method family: a stream of Huffman-coded LZ blocks (and PPM blocks) decoded into
// a 4 MiB sliding window, from where the bytes go to the unpacked-byte sink. One decoder serves a whole extraction
// run; in a solid archive its window, tables and match history carry over from one entry to the next.
//
// The decoder never reports an error: a damaged stream ends decoding early and the caller finds out through
// the CRC of the output.
#pragma once

#include "decode/bit_reader.h"
#include "decode/byte_streams.h"
#include "decode/filter_set.h"
#include "decode/huff_table.h"
#include "decode/ppm_model.h"
#include "platform/base.h"

enum LzBlockType : uint32_t { BlockLz = 0, BlockPpm = 1 };

class LzDecoder final : private FilterOutput, private PpmByteSource {
 public:
  enum : uint32_t {
    kWindowSize = 0x400000,
    kWindowMask = kWindowSize - 1,
    kMainSymbols = 299,
    kDistSymbols = 60,
    kLowDistSymbols = 17,
    kRepLenSymbols = 28,
    kPreSymbols = 20,
    kTableSize = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols,  // 404 code lengths
    // A flush is due when fewer than this many free window bytes remain before unwritten data.
    kFlushMargin = 260,
    kMaxLzMatch = 260,  // slot 27 with all extra bits plus two for a long distance
    // The main loop refills the input once the byte position passes readTop - kRefillMargin (readBorder);
    // below that a whole symbol can be read without another check (see DecodeRounds).
    kRefillMargin = 30,
    // A table block is read only with at least this many valid bytes ahead, refilling first otherwise.
    kTablesRefillMargin = 25,
    // The value fields of the main, distance and repeat-length entries (see lz_decoder.cpp), whose values
    // the tables lower by the code.
    kMainValueMask = 0x3FFF,
    kDistValueMask = 0x3FFFFF,
    kRepLenValueMask = 0x7FFFFF,
  };

  // Allocates the input buffer and the window (a failed allocation is the fatal memory error).
  LzDecoder(PackedSource* packedSource, UnpackedSink* unpackedSink);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Returns the decoder to the state of a newly constructed one while keeping its memory: window, input
  // buffer and filter machine memory read as zeros again, no PPM model is open (its heap is released) and no
  // filter is stored; the filter machine's step budget, a setting, stays. For a caller that decodes unrelated
  // streams one after another, each as a new decoder would (the fuzz target).
  void Reset();

  void SetDestSize(int64_t size) { destSize = size; }
  // Decodes one entry; method is its unpack version (only 29 and 36 are decoded). solid continues the
  // state of the previous entry.
  void DecodeEntry(uint32_t method, bool solid);
  // The bytes decoded for the current entry, also those past the declared size that were not written.
  int64_t WrittenSize() const override { return writtenSize; }
  // Caps the steps of one filter program run (a setting that Reset keeps); the fuzz target lowers it.
  void SetFilterStepBudget(int32_t steps) { filterSet.vm.stepBudget = steps; }
  // Caps the heap a PPM block may ask for, in MiB (a setting that Reset keeps; the module allows the
  // format's 256): a block asking for more is not decoded, and the entry fails its CRC. The LZ fuzz target
  // lowers it, so that an input reaching a PPM block does not pay for a heap of hundreds of megabytes.
  void SetPpmMemoryLimit(uint32_t megabytes) { ppmMemoryLimit = megabytes; }

 private:
  friend class LzDecoderPeer;  // the white-box cases of the unit tests (input refill, match history)

  // Services for the PPM model and the filter loader.
  bool RefillInput();
  byte NextInputByte() override;
  void CopyMatch(uint32_t length, uint32_t distance);
  bool ReadTables();

  BitReader input;
  int32_t readTop = 0;     // valid bytes at the start of input.buffer
  int32_t readBorder = 0;  // readTop - kRefillMargin: the main loop refills beyond it
  PackedSource* source;
  UnpackedSink* sink;

  byte* window = nullptr;
  uint32_t writePos = 0;
  uint32_t flushedPos = 0;

  LzBlockType blockType = BlockLz;
  bool tablesRead = false;
  byte oldLengths[kTableSize] = {};

  // The lookup bits of each table: most symbols take one lookup, and the tables stay small enough to be
  // built for every table block and to sit in the first-level cache together.
  HuffTable<kMainSymbols, 11, kMainValueMask> mainTable;
  HuffTable<kDistSymbols, 10, kDistValueMask> distTable;
  HuffTable<kLowDistSymbols, 8> lowDistTable;
  HuffTable<kRepLenSymbols, 8, kRepLenValueMask> repLenTable;
  HuffTable<kPreSymbols, 8> preTable;

  uint32_t oldDist[4] = {};
  uint32_t lastDist = 0;
  uint32_t lastLength = 0;
  uint32_t prevLowDist = 0;
  int32_t lowDistRepeat = 0;

  int64_t destSize = 0;
  int64_t writtenSize = 0;

  // The PPM model of PPM blocks, and the byte that starts an escape in them.
  PpmModel ppm;
  int32_t ppmEscape = 2;
  uint32_t ppmMemoryLimit = PpmModel::kMaxHeapMegabytes;

  // Stored filters, pending instances and the filter machine.
  FilterSet filterSet;

  void ResetState(bool solid);
  void DecodeLoop();
  // One pass of the per-symbol checks of the main loop: wrap writePos, refill the input, flush when the
  // window is nearly full of unwritten data. Returns LoopGo to decode the next symbol.
  enum LoopStep { LoopGo, LoopLeave, LoopReturn };
  LoopStep LoopChecks();
  // Decodes LZ symbols until the block ends or decoding must stop. Returns false to leave the main loop.
  LoopStep DecodeLzBlock();
  // The hot loop of DecodeLzBlock, entered right after the per-symbol checks: decodes symbols in rounds
  // while its bounds hold (see there). Returns 0, or symbol 256 or 257 with its code consumed.
  uint32_t DecodeRounds(int32_t inBorder, int32_t outLimit);
  bool ReadEndOfBlock();
  // A PPM block header (bit 15 of the block's first byte set): starts or continues the PPM model.
  bool ReadPpmHeader();
  // A run of PPM bytes up to the next per-symbol check, or an escape (new block, end of entry, filter
  // record, match); false leaves the main loop.
  bool DecodePpmRun();
  // A filter record coded in the LZ stream (main symbol 257); false ends the entry's decoding.
  bool ReadFilterRecordLz();

  void FlushWindow();
  void WriteArea(uint32_t start, uint32_t end) override;
  // Filter output goes to the sink whole, not clipped to the entry size.
  void WriteFiltered(const byte* data, uint32_t size) override;
  void WriteData(const byte* data, uint32_t size);
};
