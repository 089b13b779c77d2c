// PpmModel: the byte-oriented context model of PPM blocks and the carry-less range decoder it drives.
//
// All model records live in the PpmAllocator's heap and are addressed by byte offset:
//   context (12 bytes): stateCount u16 | freqSum u16 | states u32 | lowerContext u32
//                       with one state, bytes 2-7 hold that state in place (singleState)
//   state   (6 bytes):  symbol u8 | freq u8 | link u32 (0, a text position, or a context above textTop)
// Every decision of the model (tables, rounding, update order) changes the decoded bytes, so the code follows
// one fixed order of updates; frequencies wrap at 8 bits and SEE sums at 16 bits, as the coder expects.
#pragma once

#include "decode/ppm_allocator.h"
#include "platform/base.h"

// Where the model takes its coded bytes from. The LZ decoder hands in its entry-stream reader.
class PpmByteSource {
 public:
  virtual byte NextInputByte() = 0;
  // Set by the source when its owner wants control back before the next byte is decoded (for example to
  // refill its buffer); DecodeRun stops after the byte in hand.
  bool checkDue = false;

 protected:
  ~PpmByteSource() = default;
};

struct SeeBucket {
  uint16_t sum;
  byte shift;
  byte count;
};

class PpmModel {
 public:
  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a block header from `input` (its first byte has the top bit set), sets *escape when the header
  // carries a new escape byte, starts the range decoder, and starts a new model or keeps the current one.
  // False: no model to continue, order 1 asked for (which also releases the heap), or a model that failed.
  // A header asking for a heap of more than memoryLimit MiB (the format allows 1 to 256) fails like a
  // missing model: the block is not decoded.
  bool ReadPpmHeader(PpmByteSource* input, int32_t* escape, uint32_t memoryLimit = kMaxHeapMegabytes);
  static constexpr uint32_t kMaxHeapMegabytes = 256;
  // The next byte, 0-255, or -1 when the coded data cannot be decoded. After -1 the model stays unusable
  // until a header with the reset flag starts a new one.
  int32_t DecodeByte();
  // Decodes bytes into out[0, room) until the room is full, the source sets checkDue, or `escape` is decoded
  // (that byte is not stored; the caller reads what follows with DecodeByte). *written counts the bytes
  // stored. The bytes are those DecodeByte would give one by one; the common cases run here on local copies
  // of the coder state.
  enum RunEnd { RunRoom, RunCheck, RunEscape, RunFail };
  RunEnd DecodeRun(byte* out, uint32_t room, int32_t escape, uint32_t* written);

  const PpmAllocator& Heap() const { return heap; }
  int OrderLimit() const { return orderLimit; }

 protected:
  // Protected rather than private: the unit tests derive a matching encoder that reuses the model's upkeep.
  // ---- Record access ----------------------------------------------------------------------------------
  byte* At(uint32_t ref) const { return base_ + ref; }
  uint32_t StateCount(uint32_t ctx) const { return PpmLoad16(At(ctx)); }
  void SetStateCount(uint32_t ctx, uint32_t v) { PpmStore16(At(ctx), static_cast<uint16_t>(v)); }
  uint32_t FreqSum(uint32_t ctx) const { return PpmLoad16(At(ctx + 2)); }
  void SetFreqSum(uint32_t ctx, uint32_t v) { PpmStore16(At(ctx + 2), static_cast<uint16_t>(v)); }
  uint32_t States(uint32_t ctx) const { return PpmLoad32(At(ctx + 4)); }
  void SetStates(uint32_t ctx, uint32_t v) { PpmStore32(At(ctx + 4), v); }
  uint32_t Lower(uint32_t ctx) const { return PpmLoad32(At(ctx + 8)); }
  void SetLower(uint32_t ctx, uint32_t v) { PpmStore32(At(ctx + 8), v); }
  static uint32_t SingleState(uint32_t ctx) { return ctx + 2; }

  byte Symbol(uint32_t st) const { return base_[st]; }
  byte Freq(uint32_t st) const { return base_[st + 1]; }
  void SetFreq(uint32_t st, uint32_t v) { base_[st + 1] = static_cast<byte>(v); }
  uint32_t Link(uint32_t st) const { return PpmLoad32(At(st + 2)); }
  void SetLink(uint32_t st, uint32_t v) { PpmStore32(At(st + 2), v); }
  void SwapStates(uint32_t a, uint32_t b);
  void SetState(uint32_t st, uint32_t symbol, uint32_t freq, uint32_t link) {
    base_[st] = static_cast<byte>(symbol);
    base_[st + 1] = static_cast<byte>(freq);
    SetLink(st, link);
  }
  // The state of `ctx` (stateCount >= 2) with `symbol`, searched from the first; 0 if absent.
  uint32_t FindState(uint32_t ctx, uint32_t symbol) const;
  bool IsContextRef(uint32_t ref) const { return ref > heap.textTop && ref <= heap.heapLimit; }

  // The probability cell of a binary context: its state's frequency and symbol, the lower context's state
  // count, the last hit, the previous symbol's flag and the run count. The masks keep both indexes inside the
  // table even for a damaged model; a well-formed one never needs them.
  uint16_t& BinCell(uint32_t freq, uint32_t symbol, uint32_t lowerCount, uint32_t hit, uint32_t flagPrev,
                    int32_t runs) {
    return binProb[(freq - 1) & 127][hit + binRow[(lowerCount - 1) & 255] + flagPrev + 2 * highFlag[symbol] +
                                     (runs < 0 ? 32 : 0)];
  }

  // ---- Model --------------------------------------------------------------------------------------------
  void StartModel(int order);
  void RestartModel();
  bool DecodeBinaryContext();
  bool DecodeFirstContext();
  bool DecodeMaskedContext();
  // The SEE bucket of masked context `c` with `d` unmasked states, and the escape frequency it gives
  // (*escape); the bucket's sum is already reduced by it. The order-0 context uses a fixed dummy bucket.
  SeeBucket* TakeSeeEscape(uint32_t c, uint32_t d, uint32_t* escape);
  void HalveContext(uint32_t ctx);
  bool LearnSymbol();
  uint32_t ExtendContexts(bool skip, uint32_t p1);
  void ClearMasks();

  // ---- Range decoder -------------------------------------------------------------------------------------
  void StartRangeDecoder();
  void NarrowRange() {
    low += range * cumLow;
    range *= cumHigh - cumLow;
  }
  void Renormalise();

  PpmAllocator heap;
  byte* base_ = nullptr;  // heap.Base() while a heap is open
  PpmByteSource* input_ = nullptr;

  uint32_t curContext = 0, topContext = 0;
  uint32_t hitState = 0;
  int32_t maskedCount = 0, escInit = 0, orderDrop = 0, orderLimit = 0, runCount = 0, runInit = 0;
  byte maskStamp = 0, lastHit = 0, highFlagPrev = 0;

  // Range decoder state and the interval of the symbol just found.
  uint32_t low = 0, code = 0, range = 0;
  uint32_t cumLow = 0, cumHigh = 0, total = 0;

  byte symbolMask[256];
  uint16_t binProb[128][64];
  SeeBucket seeTable[25][16];
  SeeBucket seeDummy;
  byte seeRow[256], binRow[256], highFlag[256];
  uint32_t collected_[256];  // unmasked states gathered by DecodeMaskedContext
};
