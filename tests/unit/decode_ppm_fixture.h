// A small PPM encoder for the model tests. It derives from the decoder's model so that both sides keep their
// statistics with the same upkeep (halving, learning, new contexts, restarts); only the choice of the coded
// interval and the range coder's output side are written here. quvpack's encoder is the independent check.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/ppm_model.h"

class TestPpmEncoder : public PpmModel {
 public:
  // Starts a block: the header (reset flag with order code and memory byte, or a continuation header), then
  // the coder. orderCode is the low 5 bits of the header byte; escape < 0 writes no escape byte.
  void StartBlock(std::vector<byte>* out, bool reset, uint32_t orderCode, uint32_t memoryByte, int escape = -1) {
    out_ = out;
    byte flags = static_cast<byte>(0x80 | (reset ? 0x20 : 0) | (escape >= 0 ? 0x40 : 0) | (orderCode & 0x1F));
    out->push_back(flags);
    if (reset) out->push_back(static_cast<byte>(memoryByte));
    if (escape >= 0) out->push_back(static_cast<byte>(escape));
    if (reset) {
      int order = static_cast<int>(orderCode & 0x1F) + 1;
      if (order > 16) order = 16 + (order - 16) * 3;
      heap.OpenHeap(memoryByte + 1);
      base_ = heap.Base();
      StartModel(order);
    }
    low = 0;
    range = 0xFFFFFFFFu;
  }

  void EncodeByte(uint32_t symbol) {
    if (StateCount(curContext) != 1)
      EncodeFirstContext(symbol);
    else
      EncodeBinaryContext(symbol);
    while (hitState == 0) {
      Normalise();
      do {
        orderDrop++;
        curContext = Lower(curContext);
      } while (StateCount(curContext) == static_cast<uint32_t>(maskedCount));
      EncodeMaskedContext(symbol);
    }
    if (orderDrop == 0 && Link(hitState) > heap.textTop) {
      curContext = topContext = Link(hitState);
    } else {
      LearnSymbol();
      if (maskStamp == 0) {
        maskStamp = 1;
        ClearMasks();
      }
    }
    Normalise();
  }

  // Ends the block: the coder's last four bytes.
  void Finish() {
    for (int i = 0; i < 4; i++) {
      out_->push_back(static_cast<byte>(low >> 24));
      low <<= 8;
    }
  }

  const PpmAllocator& Allocator() const { return heap; }

 private:
  void Encode(uint32_t lo, uint32_t hi, uint32_t t) {
    range /= t;
    low += lo * range;
    range *= hi - lo;
  }
  void Normalise() {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) return;
        range = (0 - low) & 0x7FFF;
      }
      out_->push_back(static_cast<byte>(low >> 24));
      range <<= 8;
      low <<= 8;
    }
  }

  void EncodeBinaryContext(uint32_t symbol) {
    uint32_t c = curContext, s = SingleState(c);
    highFlagPrev = highFlag[Symbol(hitState)];
    uint16_t& cell = binProb[Freq(s) - 1][lastHit + binRow[StateCount(Lower(c)) - 1] + highFlagPrev +
                                          2 * highFlag[Symbol(s)] + (runCount < 0 ? 32 : 0)];
    uint32_t p = cell;
    range >>= 14;
    if (Symbol(s) == symbol) {
      low += 0;
      range *= p;
      hitState = s;
      if (Freq(s) < 128) SetFreq(s, Freq(s) + 1);
      cell = static_cast<uint16_t>(p + 128 - ((p + 32) >> 7));
      lastHit = 1;
      runCount++;
    } else {
      low += p * range;
      range *= 0x4000 - p;
      cell = static_cast<uint16_t>(p - ((p + 32) >> 7));
      static const byte escapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
      escInit = escapeInit[cell >> 10];
      maskedCount = 1;
      symbolMask[Symbol(s)] = maskStamp;
      lastHit = 0;
      hitState = 0;
    }
  }

  void EncodeFirstContext(uint32_t symbol) {
    uint32_t c = curContext, n = StateCount(c), q = States(c);
    uint32_t t = FreqSum(c);
    uint32_t h = Freq(q);
    if (Symbol(q) == symbol) {
      Encode(0, h, t);
      lastHit = 2 * h > t ? 1 : 0;
      runCount += lastHit;
      h += 4;
      hitState = q;
      SetFreq(q, h);
      SetFreqSum(c, t + 4);
      if (h > 124) HalveContext(c);
      return;
    }
    lastHit = 0;
    for (uint32_t i = 1; i < n; i++) {
      q += 6;
      h += Freq(q);
      if (Symbol(q) == symbol) {
        Encode(h - Freq(q), h, t);
        hitState = q;
        SetFreq(q, Freq(q) + 4);
        SetFreqSum(c, t + 4);
        if (Freq(q) > Freq(q - 6)) {
          SwapStates(q, q - 6);
          hitState = q - 6;
          if (Freq(hitState) > 124) HalveContext(c);
        }
        return;
      }
    }
    highFlagPrev = highFlag[Symbol(hitState)];
    Encode(h, t, t);
    q = States(c);
    for (uint32_t i = 0; i < n; i++, q += 6) symbolMask[Symbol(q)] = maskStamp;
    maskedCount = static_cast<int32_t>(n);
    hitState = 0;
  }

  void EncodeMaskedContext(uint32_t symbol) {
    uint32_t c = curContext, n = StateCount(c), st = States(c);
    uint32_t d = n - static_cast<uint32_t>(maskedCount);
    uint32_t e;
    SeeBucket* b = TakeSeeEscape(c, d, &e);
    std::vector<uint32_t> states;
    uint32_t h = 0, lo = 0, target = 0;
    for (uint32_t i = 0; i < n && states.size() < d; i++, st += 6) {
      if (symbolMask[Symbol(st)] == maskStamp) continue;
      if (Symbol(st) == symbol) lo = h, target = st;
      states.push_back(st);
      h += Freq(st);
    }
    uint32_t t = e + h;
    if (target != 0) {
      Encode(lo, lo + Freq(target), t);
      if (b->shift < 7 && --b->count == 0) {
        b->sum = static_cast<uint16_t>(b->sum * 2);
        b->count = static_cast<byte>(3 << b->shift);
        b->shift++;
      }
      hitState = target;
      SetFreq(target, Freq(target) + 4);
      SetFreqSum(c, FreqSum(c) + 4);
      if (Freq(target) > 124) HalveContext(c);
      maskStamp++;
      runCount = runInit;
      return;
    }
    Encode(h, t, t);
    for (uint32_t s : states) symbolMask[Symbol(s)] = maskStamp;
    b->sum = static_cast<uint16_t>(b->sum + t);
    maskedCount = static_cast<int32_t>(n);
  }

  std::vector<byte>* out_ = nullptr;
};

// Reads a byte vector for the model, with zeros past its end.
class VectorByteSource : public PpmByteSource {
 public:
  explicit VectorByteSource(const std::vector<byte>& data) : data_(data) {}
  byte NextInputByte() override {
    checkDue = checkEvery_ != 0 && pos_ % checkEvery_ == 0;
    return pos_ < data_.size() ? data_[pos_++] : (pos_++, 0);
  }
  size_t Position() const { return pos_; }
  // Asks for control back (checkDue) after every n-th byte read; 0 never asks.
  void CheckEvery(size_t n) { checkEvery_ = n; }

 private:
  const std::vector<byte>& data_;
  size_t pos_ = 0;
  size_t checkEvery_ = 0;
};
