/*
 * Decodes bytes with an adaptive context model and a carry-less range decoder, keeping every
 * context, state array and text byte in the PpmAllocator heap, addressed by byte offsets.
 * ReadPpmHeader reads a stream's flags and restarts the range decoder; on a reset flag it also
 * opens the heap and builds a root context that holds all 256 symbols. DecodeByte decodes in the
 * current context. On each escape it steps to lower contexts with the symbols already seen masked,
 * then either moves to the hit state's successor context or calls LearnSymbol to add the symbol
 * along the chain. DecodeRun does the same with the coder and model state held in locals and
 * handles the common no-learning cases inline. A failed check zeroes curContext and topContext, so
 * decoding stops until the next reset header.
 */
#include "decode/ppm_model.h"

namespace {

// Indexed by a binary probability shifted right by 10 (0..15); the chosen entry becomes escInit,
// which LearnSymbol adds to the sum of a context growing from one state.
constexpr byte escapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Column k of each binProb row starts at kBinScale - binEscInit[k] / (row + 2) on every restart.
constexpr uint16_t binEscInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

constexpr uint32_t kStateSize = 6;
constexpr uint32_t kFreqLimit = 124;       // a state above this makes its context halve
constexpr uint32_t kBinScale = 0x4000;     // binary probabilities are 14-bit
constexpr uint32_t kTopValue = 1u << 24;   // the range decoder shifts in a byte while low and high agree here
constexpr uint32_t kBottomValue = 1u << 15;
constexpr int kMaxChain = 256;             // longer than any context chain of a model of order <= 64

// A block of n states at st lies in the units area (above `floor`, the text top) and inside the heap.
inline bool StatesInside(uint32_t st, uint32_t n, uint32_t floor, uint32_t limit) {
  // The end may reach one unit past heapLimit because OpenHeap allocates that spare unit.
  return n <= 256 && st > floor && st <= limit && st + kStateSize * n <= limit + PpmAllocator::UnitSize;
}

// A binary context's probability after a hit and after an escape.
inline uint16_t BinAfterHit(uint32_t p) { return static_cast<uint16_t>(p + 128 - ((p + 32) >> 7)); }
// Both move p by about p / 128: for p = 8192, (8192 + 32) >> 7 = 64, so a hit gives 8256 and an
// escape 8128.
inline uint16_t BinAfterEscape(uint32_t p) { return static_cast<uint16_t>(p - ((p + 32) >> 7)); }

}  // namespace

PpmModel::PpmModel() {
  MemFill(symbolMask, 0, sizeof(symbolMask));
  MemFill(binProb, 0, sizeof(binProb));
  MemFill(seeTable, 0, sizeof(seeTable));
  // Shift 7 keeps the hit update in DecodeMaskedContext from adapting this bucket, which
  // TakeSeeEscape returns for 256-state contexts.
  seeDummy = SeeBucket{0, 7, 0};
  MemFill(collected_, 0, sizeof(collected_));
  // Constant rows of the binary and SEE contexts.
  binRow[0] = 0;
  // binRow maps 0 to 0, 1 to 2, 2..10 to 4 and 11..255 to 6.
  binRow[1] = 2;
  for (int i = 2; i < 11; i++) binRow[i] = 4;
  for (int i = 11; i < 256; i++) binRow[i] = 6;
  for (int i = 0; i < 3; i++) seeRow[i] = static_cast<byte>(i);
  // From 3 on, each value v repeats v - 2 times: seeRow[3] = 3, seeRow[4..5] = 4, seeRow[6..8] =
  // 5; it reaches 24 at index 234 and stays there, within seeTable's 25 rows.
  for (int i = 3, v = 3, run = 1, left = 1; i < 256; i++) {
    seeRow[i] = static_cast<byte>(v);
    if (--left == 0) left = ++run, v++;
  }
  // highFlag is 8 for symbols 64 and above, which sets bit 3 of a SEE column index.
  for (int i = 0; i < 256; i++) highFlag[i] = i < 64 ? 0 : 8;
}

// ---- Header and range decoder ---------------------------------------------------------------------------------

bool PpmModel::ReadPpmHeader(PpmByteSource* input, int32_t* escape, uint32_t memoryLimit) {
  input_ = input;
  uint32_t flags = input->NextInputByte();
  uint32_t megabytes = 0;
  bool reset = (flags & 0x20) != 0;
  if (reset) {
    // The size byte is stored minus one: 0 asks for 1 MiB, 255 for 256 MiB.
    megabytes = input->NextInputByte() + 1;
  } else if (heap.heapSize == 0) {
    // Without reset the previous model continues, which needs an existing heap.
    return false;
  }
  // The caller's escape symbol is replaced only when bit 0x40 is set.
  if (flags & 0x40) *escape = static_cast<int32_t>(input->NextInputByte());
  StartRangeDecoder();
  if (reset) {
    int order = static_cast<int>(flags & 0x1F) + 1;
    // The five low flag bits give 1..32; above 16 each step adds three, so 17 becomes 19 and 32
    // becomes 64.
    if (order > 16) order = 16 + (order - 16) * 3;  // 2..16, then 19, 22, ... 64
    // Refusing also drops the heap, so a later header without reset fails too.
    if (order == 1 || megabytes > memoryLimit) {
      heap.CloseHeap();
      base_ = nullptr;
      curContext = topContext = 0;
      return false;
    }
    heap.OpenHeap(megabytes);
    base_ = heap.Base();
    StartModel(order);
  }
  // A header without reset succeeds only while the previous model is still usable.
  return curContext != 0;
}

void PpmModel::StartRangeDecoder() {
  low = 0;
  code = 0;
  range = 0xFFFFFFFFu;
  for (int i = 0; i < 4; i++) code = (code << 8) | input_->NextInputByte();
}

void PpmModel::Renormalise() {
  for (;;) {
    // A byte is shifted in while the top bytes of low and low + range agree, or while range is
    // below kBottomValue.
    if ((low ^ (low + range)) >= kTopValue) {
      if (range >= kBottomValue) return;
      // With differing top bytes but a small range, range is cut to the distance from low to the
      // next multiple of 2^15 (low ending in 0x7F00 gives 0x100), then shifting proceeds.
      range = (0 - low) & (kBottomValue - 1);
    }
    code = (code << 8) | input_->NextInputByte();
    range <<= 8;
    low <<= 8;
  }
}

// ---- Model start ---------------------------------------------------------------------------------------------

void PpmModel::StartModel(int order) {
  // A symbol counts as masked only when its symbolMask entry equals maskStamp, so starting at 1
  // leaves the zeroed masks unmasked.
  maskStamp = 1;
  orderLimit = order;
  RestartModel();
  seeDummy.shift = 7;
}

void PpmModel::ClearMasks() { MemFill(symbolMask, 0, sizeof(symbolMask)); }

void PpmModel::RestartModel() {
  ClearMasks();
  heap.ResetHeap();
  // runInit is -min(order, 12) - 1: -7 for order 6, -13 for order 12 and above.
  runInit = -(orderLimit < 12 ? orderLimit : 12) - 1;

  uint32_t root = heap.TakeContextUnit();
  curContext = topContext = root;
  SetLower(root, 0);
  orderDrop = orderLimit;
  // 256 states of frequency 1 with a sum of 257 leave an escape width of 1 in DecodeFirstContext.
  SetStateCount(root, 256);
  SetFreqSum(root, 257);
  // 256 states of 6 bytes fill exactly 128 units of 12 bytes, the largest class.
  uint32_t states = heap.TakeUnits(128);
  SetStates(root, states);
  for (uint32_t i = 0; i < 256; i++) SetState(states + kStateSize * i, i, 1, 0);
  // hitState must be nonzero before the first decode, as DecodeFirstContext rejects a zero one.
  hitState = states;

  runCount = runInit;
  lastHit = 0;
  // Each of the 128 rows fills 64 columns, column k + m taking binEscInit[k] for all eight m.
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8)
        binProb[i][k + m] = static_cast<uint16_t>(kBinScale - binEscInit[k] / (i + 2));
  // Row i starts with sum (5i + 10) << 3 and shift 3, so its first escape estimate is 5i + 10.
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++) seeTable[i][k] = SeeBucket{static_cast<uint16_t>((5 * i + 10) << 3), 3, 4};
}

// ---- Record helpers ------------------------------------------------------------------------------------------

void PpmModel::SwapStates(uint32_t a, uint32_t b) {
  byte t[kStateSize];
  __builtin_memcpy(t, At(a), kStateSize);
  __builtin_memcpy(At(a), At(b), kStateSize);
  __builtin_memcpy(At(b), t, kStateSize);
}

uint32_t PpmModel::FindState(uint32_t ctx, uint32_t symbol) const {
  uint32_t n = StateCount(ctx), st = States(ctx);
  // A well-formed model always finds the symbol; a block that leaves the heap is treated as absent.
  if (!StatesInside(st, n, heap.textTop, heap.heapLimit)) return 0;
  for (uint32_t end = st + kStateSize * n; st != end; st += kStateSize)
    if (base_[st] == symbol) return st;
  return 0;
}

// ---- Decoding one byte ---------------------------------------------------------------------------------------

int32_t PpmModel::DecodeByte() {
  if (!IsContextRef(curContext)) return -1;
  uint32_t n = StateCount(curContext);
  // One state is coded as a binary choice; larger contexts use the frequency path after their
  // state block is checked.
  if (n != 1) {
    uint32_t st = States(curContext);
    if (!StatesInside(st, n, heap.textTop, heap.heapLimit)) goto fail;
    if (!DecodeFirstContext()) goto fail;
  } else if (!DecodeBinaryContext()) {
    goto fail;
  }
  // Each decode path has set cumLow and cumHigh, for the symbol or for the escape, before this
  // call.
  NarrowRange();
  // Each pass handles one escape; steps stops a damaged chain from looping forever.
  for (int steps = 0; hitState == 0; steps++) {
    if (range == 0 || steps == kMaxChain) goto fail;
    Renormalise();
    do {
      orderDrop++;
      curContext = Lower(curContext);
      if (!IsContextRef(curContext)) goto fail;
    } while (StateCount(curContext) == static_cast<uint32_t>(maskedCount));
    if (!DecodeMaskedContext()) goto fail;
    NarrowRange();
  }
  if (range == 0) goto fail;
  {
    int32_t b = Symbol(hitState);
    uint32_t link = Link(hitState);
    // A successor that is already a context (above textTop) is entered without learning; otherwise
    // LearnSymbol updates the statistics and may restart the model.
    if (orderDrop == 0 && link > heap.textTop) {
      curContext = topContext = link;
    } else {
      if (!LearnSymbol()) goto fail;
      // A stamp of 0 would match every cleared entry, so the masks are zeroed and the stamp starts
      // again at 1.
      if (maskStamp == 0) {
        maskStamp = 1;
        ClearMasks();
      }
    }
    Renormalise();
    return b;
  }
fail:
  // The model is inconsistent now; only a header with the reset flag makes it usable again.
  curContext = topContext = 0;
  return -1;
}

PpmModel::RunEnd PpmModel::DecodeRun(byte* out, uint32_t room, int32_t escape, uint32_t* written) {
  // Heap and output stores are byte stores, which may alias any member; the hot state is kept in locals,
  // which they cannot touch, and written back before the general path runs.
  byte* const base = base_;
  byte* const outStart = out;
  byte* const outEnd = out + room;
  const uint32_t limit = heap.heapLimit;
  // The fast cases need orderDrop == 0; otherwise the gate is set so high that no context passes it. With
  // orderDrop == 0 it is textTop, the bound between text positions and contexts.
  uint32_t gate = orderDrop == 0 ? heap.textTop : 0xFFFFFFFFu;
  uint32_t ctx = curContext, prev = hitState;
  // flagPrev is the highFlag of the previously decoded symbol, used by the binary probability
  // lookup.
  uint32_t flagPrev = highFlag[base[prev]];
  uint32_t lo = low, cd = code, rg = range;
  int32_t runs = runCount;
  uint32_t hit = lastHit;
  RunEnd end = RunRoom;

  // The loop ends on full output (RunRoom), the escape symbol, a check request or a failure.
  while (out != outEnd) {
    uint32_t symbol;
    // Fast cases: a context at the top order whose decoded state leads to a context (no learning), and
    // no halving. Everything is read first; state changes only once the case is known to apply.
    if (ctx > gate && ctx <= limit) {
      const uint32_t n = PpmLoad16(base + ctx);
      if (n == 1) {
        const uint32_t s = SingleState(ctx);
        const uint32_t lower = PpmLoad32(base + ctx + 8);
        const uint32_t freq = base[s + 1], sym = base[s];
        const uint32_t link = PpmLoad32(base + s + 2);
        // Taken only when the lower context is valid and the successor is a context, so no
        // learning follows; otherwise nothing has changed yet and the general path runs.
        if (lower > gate && lower <= limit && link > gate) {
          const uint32_t lowerCount = PpmLoad16(base + lower);
          uint16_t& cell = BinCell(freq, sym, lowerCount, hit, flagPrev, runs);
          const uint32_t p = cell;
          const uint32_t r = rg >> 14;  // at least 2: rg >= kBottomValue after renormalising
          if (cd - lo < p * r) {        // p < kBinScale, so the product fits
            highFlagPrev = static_cast<byte>(flagPrev);
            if (freq < 128) base[s + 1] = static_cast<byte>(freq + 1);
            cell = BinAfterHit(p);
            hit = 1;
            runs++;
            // A hit keeps the lower part [0, p * r) of the range, so lo is unchanged.
            rg = r * p;
            prev = s;
            flagPrev = highFlag[sym];
            ctx = link;
            symbol = sym;
            goto renormalise;
          }
        }
      } else {
        const uint32_t st = PpmLoad32(base + ctx + 4);
        const uint32_t t = PpmLoad16(base + ctx + 2);
        // The state block must lie above the text and inside the heap, and rg / t must be nonzero
        // for r to be usable.
        if (StatesInside(st, n, gate, limit) && t != 0 && rg / t != 0) {
          // The coded count is (cd - lo) / r; it lies below a cumulative frequency h exactly when
          // cd - lo < h * r (h * r <= t * r <= rg), which saves the second division.
          const uint32_t r = rg / t;
          const uint32_t x = cd - lo;
          uint32_t h = base[st + 1];
          if (x < h * r) {
            const uint32_t link = PpmLoad32(base + st + 2);
            // Stopping at kFreqLimit means this path never needs halving; hit marks a first state
            // holding over half the sum, which extends the run.
            if (link > gate && h + 4 <= kFreqLimit) {
              hit = 2 * h > t ? 1 : 0;
              runs += static_cast<int32_t>(hit);
              base[st + 1] = static_cast<byte>(h + 4);
              PpmStore16(base + ctx + 2, static_cast<uint16_t>(t + 4));
              rg = r * h;
              prev = st;
              symbol = base[st];
              flagPrev = highFlag[symbol];
              ctx = link;
              goto renormalise;
            }
          } else if (x < t * r) {
            uint32_t q = st;
            const uint32_t stop = st + kStateSize * n;
            // If q reaches stop, the count lies in the escape part and the general path handles
            // it.
            while ((q += kStateSize) != stop) {
              h += base[q + 1];
              if (x < h * r) break;
            }
            if (q != stop) {
              const uint32_t f = base[q + 1];
              const uint32_t link = PpmLoad32(base + q + 2);
              if (link > gate && f + 4 <= kFreqLimit) {
                hit = 0;
                // Example: frequencies 10, 5, 3 with r = 40 and x = 500 stop at the second state
                // with h = 15, f = 5, giving lo += 400 and rg = 200.
                lo += r * (h - f);
                rg = r * f;
                base[q + 1] = static_cast<byte>(f + 4);
                PpmStore16(base + ctx + 2, static_cast<uint16_t>(t + 4));
                symbol = base[q];
                // As in DecodeFirstContext, the grown state moves one place forward when it now
                // outranks its predecessor.
                if (f + 4 > base[q - kStateSize + 1]) {
                  SwapStates(q, q - kStateSize);
                  q -= kStateSize;
                }
                prev = q;
                flagPrev = highFlag[symbol];
                ctx = link;
                goto renormalise;
              }
            }
          }
        }
      }
    }
    {
      // The general path, on the members.
      low = lo, code = cd, range = rg;
      curContext = topContext = ctx;
      hitState = prev;
      runCount = runs;
      lastHit = static_cast<byte>(hit);
      const int32_t b = DecodeByte();
      lo = low, cd = code, rg = range;
      ctx = curContext, prev = hitState;
      runs = runCount, hit = lastHit;
      // DecodeByte may change orderDrop and textTop, so the gate is derived again.
      gate = orderDrop == 0 ? heap.textTop : 0xFFFFFFFFu;
      if (b < 0) {
        end = RunFail;
        break;
      }
      // prev may be 0 after a failure, so flagPrev is only refreshed after the check.
      flagPrev = highFlag[base[prev]];
      symbol = static_cast<uint32_t>(b);
      goto decoded;
    }
  renormalise:
    // The same normalisation as Renormalise, on the locals.
    while ((lo ^ (lo + rg)) < kTopValue || rg < kBottomValue) {
      if ((lo ^ (lo + rg)) >= kTopValue) rg = (0 - lo) & (kBottomValue - 1);
      cd = (cd << 8) | input_->NextInputByte();
      rg <<= 8;
      lo <<= 8;
    }
  decoded:
    // The escape symbol is decoded and learned like any other byte but not written out.
    if (static_cast<int32_t>(symbol) == escape) {
      end = RunEscape;
      break;
    }
    *out++ = static_cast<byte>(symbol);
    // The check request is honoured after the byte is stored, so written includes it.
    if (input_->checkDue) {
      end = RunCheck;
      break;
    }
  }
  low = lo, code = cd, range = rg;
  if (end != RunFail) {
    curContext = topContext = ctx;
    hitState = prev;
  }
  runCount = runs;
  lastHit = static_cast<byte>(hit);
  *written = static_cast<uint32_t>(out - outStart);
  return end;
}

bool PpmModel::DecodeBinaryContext() {
  uint32_t c = curContext, s = SingleState(c);
  if (!IsContextRef(Lower(c))) return false;
  // The lower context's state count feeds the lookup, so its reference is checked first.
  highFlagPrev = highFlag[Symbol(hitState)];
  uint32_t lowerCount = StateCount(Lower(c));
  uint16_t& cell = BinCell(Freq(s), Symbol(s), lowerCount, lastHit, highFlagPrev, runCount);
  uint32_t p = cell;
  range >>= 14;
  // (code - low) / range < p exactly when code - low < p * range; range >= 2 here, so no division is needed.
  if (code - low < static_cast<uint64_t>(p) * range) {
    hitState = s;
    if (Freq(s) < 128) SetFreq(s, Freq(s) + 1);
    cumLow = 0;
    cumHigh = p;
    cell = BinAfterHit(p);
    lastHit = 1;
    runCount++;
  } else {
    // Escape takes [p, kBinScale); escInit comes from the updated probability's top four bits, and
    // the symbol is masked for lower contexts.
    cumLow = p;
    cell = BinAfterEscape(p);
    cumHigh = kBinScale;
    escInit = escapeInit[cell >> 10];
    maskedCount = 1;
    symbolMask[Symbol(s)] = maskStamp;
    lastHit = 0;
    hitState = 0;
  }
  return true;
}

bool PpmModel::DecodeFirstContext() {
  uint32_t c = curContext, n = StateCount(c), q = States(c);
  uint32_t t = FreqSum(c);
  // A zero t or a zero range / t marks a damaged context.
  if (t == 0 || range / t == 0) return false;
  total = t;
  range /= t;
  // The coded count is x / range; it lies below a cumulative frequency h exactly when x < h * range.
  const uint32_t x = code - low, r = range;
  // Example: frequencies 10, 5, 3, t = 25 and range 1000 give r = 40; x = 500 hits the second
  // state (cumLow 10, cumHigh 15), x = 800 escapes (18, 25), x = 1000 fails.
  if (x >= t * r) return false;
  uint32_t h = Freq(q);
  if (x < h * r) {
    cumHigh = h;
    // A first state holding over half the sum sets lastHit and lengthens runCount.
    lastHit = 2 * h > t ? 1 : 0;
    runCount += lastHit;
    h += 4;
    hitState = q;
    SetFreq(q, h);
    SetFreqSum(c, t + 4);
    if (h > kFreqLimit) HalveContext(c);
    cumLow = 0;
    return true;
  }
  // The escape path below reads the previous hit state's symbol for highFlagPrev, so a zero one is
  // rejected.
  if (hitState == 0) return false;
  lastHit = 0;
  for (uint32_t end = q + kStateSize * n; (q += kStateSize) != end;) {
    h += Freq(q);
    if (x < h * r) {
      cumHigh = h;
      cumLow = h - Freq(q);
      hitState = q;
      SetFreq(q, Freq(q) + 4);
      SetFreqSum(c, t + 4);
      // Only the case where the state now outranks its predecessor swaps it forward and checks
      // kFreqLimit.
      if (Freq(q) > Freq(q - kStateSize)) {
        SwapStates(q, q - kStateSize);
        hitState = q - kStateSize;
        if (Freq(hitState) > kFreqLimit) HalveContext(c);
      }
      return true;
    }
  }
  // Escape: every symbol of this context is excluded from the lower ones.
  highFlagPrev = highFlag[Symbol(hitState)];
  cumLow = h;
  cumHigh = t;
  q = States(c);
  // All n symbols get the current stamp, so lower contexts exclude them.
  for (uint32_t i = 0; i < n; i++, q += kStateSize) symbolMask[Symbol(q)] = maskStamp;
  maskedCount = static_cast<int32_t>(n);
  hitState = 0;
  return true;
}

bool PpmModel::DecodeMaskedContext() {
  uint32_t c = curContext, n = StateCount(c), st = States(c);
  // No more states than already masked leaves nothing to decode here.
  if (static_cast<int32_t>(n) <= maskedCount || !StatesInside(st, n, heap.textTop, heap.heapLimit)) return false;
  // Only the 256-state root may lack a lower context; TakeSeeEscape reads the lower context's
  // count for all others.
  if (n != 256 && !IsContextRef(Lower(c))) return false;
  uint32_t d = n - static_cast<uint32_t>(maskedCount);

  uint32_t e;
  // The escape frequency e comes from a SEE bucket, which is adapted again below.
  SeeBucket* b = TakeSeeEscape(c, d, &e);

  uint32_t h = 0, found = 0;
  // Without branches: every state is written to the next free slot, which only advances past unmasked ones.
  // found < n <= 256 keeps the slot inside collected_.
  {
    const byte* const heapBase = base_;
    const byte stamp = maskStamp;
    uint32_t* const slots = collected_;
    for (uint32_t end = st + kStateSize * n; st != end; st += kStateSize) {
      const uint32_t keep = symbolMask[heapBase[st]] != stamp ? 1 : 0;
      slots[found] = st;
      found += keep;
      h += heapBase[st + 1] & (0 - keep);
    }
  }
  // A mismatch means the masks and state count disagree, so the context is treated as damaged.
  if (found != d) return false;

  uint32_t t = e + h;
  total = t;
  if (range / t == 0) return false;
  range /= t;
  // As in DecodeFirstContext: count < a exactly when x < a * range.
  const uint32_t x = code - low, r = range;
  if (x >= t * r) return false;

  // x < h * r guarantees that the search stops within the first d collected states.
  if (x < h * r) {
    uint32_t a = 0, q = 0;
    for (uint32_t i = 0;; i++) {
      q = collected_[i];
      a += Freq(q);
      if (x < a * r) break;
    }
    cumHigh = a;
    cumLow = a - Freq(q);
    // At shift 3 the bucket waits 24 hits, then its sum doubles and it moves to shift 4 with a
    // countdown of 48.
    if (b->shift < 7 && --b->count == 0) {
      b->sum = static_cast<uint16_t>(b->sum * 2);
      b->count = static_cast<byte>(3 << b->shift);
      b->shift++;
    }
    hitState = q;
    SetFreq(q, Freq(q) + 4);
    SetFreqSum(c, FreqSum(c) + 4);
    if (Freq(q) > kFreqLimit) HalveContext(c);
    // A new stamp unmasks every symbol at once without clearing symbolMask.
    maskStamp++;
    runCount = runInit;
    return true;
  }
  cumLow = h;
  cumHigh = t;
  for (uint32_t i = 0; i < d; i++) symbolMask[Symbol(collected_[i])] = maskStamp;
  // On escape the bucket's sum gains the whole total t, raising later escape estimates.
  b->sum = static_cast<uint16_t>(b->sum + t);
  maskedCount = static_cast<int32_t>(n);
  return true;
}

SeeBucket* PpmModel::TakeSeeEscape(uint32_t c, uint32_t d, uint32_t* escape) {
  const uint32_t n = StateCount(c);
  if (n == 256) {
    *escape = 1;
    return &seeDummy;
  }
  // Four bits: fewer unmasked symbols than the lower context adds beyond n, a sum below 11 per
  // state, more masked than unmasked symbols, and highFlagPrev (0 or 8).
  uint32_t x = (d < StateCount(Lower(c)) - n ? 1 : 0) + (FreqSum(c) < 11 * n ? 2 : 0) +
               (static_cast<uint32_t>(maskedCount) > d ? 4 : 0) + highFlagPrev;
  SeeBucket* b = &seeTable[seeRow[d - 1]][x];
  // With sum 80 and shift 3 the estimate is 10 and sum becomes 70; a zero estimate becomes 1 so
  // the escape keeps a nonzero width.
  uint32_t r = b->sum >> b->shift;
  b->sum = static_cast<uint16_t>(b->sum - r);
  *escape = r != 0 ? r : 1;
  return b;
}

// ---- Statistics upkeep ----------------------------------------------------------------------------------------

void PpmModel::HalveContext(uint32_t c) {
  uint32_t n = StateCount(c), first = States(c);
  // The hit state is bubbled to the front, shifting the states before it down one place.
  for (uint32_t s = hitState; s != first; s -= kStateSize) SwapStates(s, s - kStateSize);

  SetFreq(first, Freq(first) + 4);
  uint32_t sum = FreqSum(c) + 4;
  // esc starts as the sum less the front frequency; subtracting each other state's old frequency
  // below leaves only the escape part.
  uint32_t esc = sum - Freq(first);
  // With orderDrop nonzero, halving rounds up so no frequency reaches zero; at orderDrop 0 a
  // frequency of 1 becomes 0.
  uint32_t a = orderDrop != 0 ? 1 : 0;
  SetFreq(first, (Freq(first) + a) >> 1);
  sum = Freq(first);

  uint32_t end = first + kStateSize * n;
  for (uint32_t q = first + kStateSize; q != end; q += kStateSize) {
    esc -= Freq(q);
    uint32_t f = (Freq(q) + a) >> 1;
    SetFreq(q, f);
    sum += f;
    if (f > Freq(q - kStateSize)) {
      // Insertion: slide the state forward past every smaller predecessor.
      byte moving[kStateSize];
      __builtin_memcpy(moving, At(q), kStateSize);
      uint32_t j = q;
      do {
        __builtin_memcpy(At(j), At(j - kStateSize), kStateSize);
        j -= kStateSize;
      } while (j != first && f > Freq(j - kStateSize));
      __builtin_memcpy(At(j), moving, kStateSize);
    }
  }

  // After sorting, zero frequencies sit at the end; they are dropped and their count added to esc.
  if (Freq(end - kStateSize) == 0) {
    uint32_t z = 0;
    for (uint32_t q = end - kStateSize; z < n && Freq(q) == 0; q -= kStateSize) z++;
    esc += z;
    uint32_t left = n - z;
    SetStateCount(c, left);
    // The last state's frequency is halved, rounding up, once per halving of esc until esc is at
    // most 1; it then moves into the context record and its (n + 1) / 2 units are freed.
    if (left == 1) {
      byte symbol = Symbol(first), freq = Freq(first);
      uint32_t link = Link(first);
      do {
        freq = static_cast<byte>(freq - (freq >> 1));
        esc >>= 1;
      } while (esc > 1);
      heap.ReleaseUnits(first, (n + 1) >> 1);
      hitState = SingleState(c);
      SetState(hitState, symbol, freq, link);
      return;
    }
  }
  // The escape part is halved rounding up, so 7 becomes 4.
  esc -= esc >> 1;
  SetFreqSum(c, sum + esc);
  uint32_t left = StateCount(c);
  // The block shrinks only when its unit count (two states per unit) changes; ShrinkStates may
  // move it.
  if (((n + 1) >> 1) != ((left + 1) >> 1)) SetStates(c, heap.ShrinkStates(first, (n + 1) >> 1, (left + 1) >> 1));
  hitState = States(c);
}

bool PpmModel::LearnSymbol() {
  const uint32_t fsSymbol = Symbol(hitState), fsFreq = Freq(hitState);
  uint32_t fsLink = Link(hitState);
  uint32_t p = 0;

  uint32_t l = Lower(curContext);
  if (l != 0 && !IsContextRef(l)) return false;
  // The lower context's state for the symbol is raised only while the hit state's frequency is
  // below 31.
  if (fsFreq < 31 && l != 0) {
    if (StateCount(l) != 1) {
      p = FindState(l, fsSymbol);
      if (p == 0) return false;
      if (p != States(l) && Freq(p) >= Freq(p - kStateSize)) {
        SwapStates(p, p - kStateSize);
        p -= kStateSize;
      }
      // Multi-state contexts gain 2 below 115 and update their sum; a single state gains 1 below
      // 32.
      if (Freq(p) < 115) {
        SetFreq(p, Freq(p) + 2);
        SetFreqSum(l, FreqSum(l) + 2);
      }
    } else {
      p = SingleState(l);
      if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
    }
  }

  // At orderDrop 0 the successor is built by ExtendContexts; a 0 result restarts the model.
  if (orderDrop == 0) {
    uint32_t next = ExtendContexts(true, p);
    SetLink(hitState, next);
    curContext = topContext = next;
    if (next == 0) goto restart;
    return true;
  }

  {
    // The symbol is appended to the text area; succ, the next text position, is what new states
    // point to.
    base_[heap.textTop++] = static_cast<byte>(fsSymbol);
    uint32_t succ = heap.textTop;
    // Text reaching unitsBase means the reserve is used up.
    if (heap.textTop >= heap.unitsBase) goto restart;

    if (fsLink != 0) {
      // A link at or below textTop is a text position rather than a context, so its contexts are
      // built now.
      if (fsLink <= heap.textTop) {
        fsLink = ExtendContexts(false, p);
        if (fsLink == 0) goto restart;
      }
      // At orderDrop 0 new states point straight at the successor context, and the text byte just
      // written is taken back unless topContext is curContext.
      if (--orderDrop == 0) {
        succ = fsLink;
        if (topContext != curContext) heap.textTop--;
      }
    } else {
      SetLink(hitState, succ);
      fsLink = curContext;
    }

    const uint32_t ns = StateCount(curContext);
    // s0 is curContext's sum less one per state and less the hit state's frequency above 1.
    const uint32_t s0 = FreqSum(curContext) - ns - (fsFreq - 1);
    int chain = 0;
    // Each context from topContext down to curContext, exclusive, receives a new state for the
    // symbol.
    for (uint32_t c = topContext; c != curContext; c = Lower(c)) {
      if (!IsContextRef(c) || ++chain == kMaxChain) return false;
      uint32_t k = StateCount(c);
      if (k != 1) {
        if (k > 256) return false;
        // Two states share a unit, so an even count means a full block: 4 states in 2 units need
        // 3. GrowStates keeps blocks whose sizes share a class, like 5 and 6 units.
        if ((k & 1) == 0) {
          uint32_t grown = heap.GrowStates(States(c), k >> 1);
          if (grown == 0) goto restart;
          SetStates(c, grown);
        }
        uint32_t sum = FreqSum(c);
        // The sum gains 1 when the context has under half of curContext's states, and 2 more at a
        // quarter or less with a sum of at most 8 per state.
        SetFreqSum(c, sum + (2 * k < ns ? 1 : 0) + 2 * ((4 * k <= ns && sum <= 8 * k) ? 1 : 0));
      } else {
        // A single state moves into a one-unit block; its frequency doubles, capped at 120 from 30
        // up, and the sum adds escInit plus 1 when curContext has over 3 states.
        uint32_t q = heap.TakeUnits(1);
        if (q == 0) goto restart;
        __builtin_memcpy(At(q), At(SingleState(c)), kStateSize);
        SetStates(c, q);
        uint32_t f = Freq(q);
        f = f < 30 ? 2 * f : 120;
        SetFreq(q, f);
        SetFreqSum(c, f + escInit + (ns > 3 ? 1 : 0));
      }
      uint32_t sum = FreqSum(c);
      // Example: fsFreq 2, sum 20, s0 50 give 104 against 70, so frequency 2 and sum + 3; fsFreq
      // 10 gives 520, at least 6 * 70, so frequency 4 and sum + 4.
      uint32_t cf = 2 * fsFreq * (sum + 6), sf = s0 + sum;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        SetFreqSum(c, sum + 3);
      } else {
        cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
        SetFreqSum(c, sum + cf);
      }
      SetState(States(c) + kStateSize * k, fsSymbol, cf, succ);
      SetStateCount(c, k + 1);
    }
    // fsLink is the successor context, or curContext when the hit state had none.
    curContext = topContext = fsLink;
    return true;
  }

restart:
  RestartModel();
  maskStamp = 0;  // DecodeByte clears the masks when it sees 0
  return true;
}

uint32_t PpmModel::ExtendContexts(bool skip, uint32_t p1) {
  uint32_t c = curContext;
  // up is the hit state's text position; base_[up] is the symbol that followed there.
  const uint32_t up = Link(hitState);
  const uint32_t symbol = Symbol(hitState);
  uint32_t pending[kMaxChain];
  int count = 0;
  uint32_t p;

  if (!skip) {
    pending[count++] = hitState;
    if (Lower(c) == 0) goto build;
  }
  // A state already found by LearnSymbol in the lower context saves a search.
  if (p1 != 0) {
    p = p1;
    c = Lower(c);
    goto check;
  }
  for (;;) {
    c = Lower(c);
    if (!IsContextRef(c)) return 0;
    p = StateCount(c) != 1 ? FindState(c, symbol) : SingleState(c);
    if (p == 0) return 0;
  check:
    // States pointing at the same text position collect in pending; the first state pointing
    // elsewhere yields c, an existing context to build on.
    if (Link(p) != up) {
      c = Link(p);
      break;
    }
    if (count == kMaxChain) return 0;
    pending[count++] = p;
    if (Lower(c) == 0) break;
  }

build:
  if (count == 0) return c;
  {
    // base_[up] and up + 1 must stay inside the heap, and c must lie at or below heapLimit.
    if (up >= heap.heapLimit || c > heap.heapLimit) return 0;
    const uint32_t y = base_[up];
    uint32_t freq;
    if (StateCount(c) != 1) {
      if (c <= heap.textTop) return 0;
      uint32_t q = FindState(c, y);
      if (q == 0) return 0;
      uint32_t cf = Freq(q) - 1;
      uint32_t s0 = FreqSum(c) - StateCount(c) - cf;
      // Example: cf = 3 with s0 = 20 gives frequency 1; cf = 10 with s0 = 8 gives 1 + 43 / 16 = 3.
      if (2 * cf <= s0) {
        freq = 1 + (5 * cf > s0 ? 1 : 0);
      } else {
        uint32_t div = 2 * s0;
        freq = 1 + (div != 0 ? (2 * cf + 3 * s0 - 1) / div : 0);
      }
    } else {
      freq = Freq(SingleState(c));
    }
    // Contexts are built from the lowest up, each with one state for y pointing to up + 1, lying
    // on c and becoming the successor of a pending state; the last one built is returned.
    while (count > 0) {
      uint32_t n = heap.TakeContextUnit();
      if (n == 0) return 0;
      SetStateCount(n, 1);
      SetState(SingleState(n), y, freq, up + 1);
      SetLower(n, c);
      SetLink(pending[--count], n);
      c = n;
    }
    return c;
  }
}
