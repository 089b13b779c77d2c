// The filter machine: interpreter and standard filters.
//
// Memory safety by construction: every address is masked to 0x3FFFF before use and the largest access is 4
// bytes, so no access reaches past the 4 guard bytes. The standard filters bound their loops by block lengths
// that are checked against the memory size first.
#include "decode/filter_vm.h"

#include "platform/report.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte-mode operands read the lowest byte of a register in place");

namespace {

// Copying through memcpy allows unaligned 4-byte access at any address.
inline uint32_t Load32(const byte* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void Store32(byte* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

inline uint32_t ZeroSign(uint32_t r) { return r == 0 ? FlagZero : (r & FlagSign); }

}  // namespace

FilterVm::~FilterVm() { MemFree(memory_); }

// Memory is allocated once and zero-filled, guard bytes included. Later calls return at once.
void FilterVm::Allocate() {
  if (memory_ != nullptr) return;
  memory_ = static_cast<byte*>(MemAlloc(kVmMemorySize + kVmGuardBytes));
  if (memory_ == nullptr) ReportMemoryError();
  MemFill(memory_, 0, kVmMemorySize + kVmGuardBytes);
}

// Masking keeps the start below 0x40000, and a 4-byte access from 0x3FFFF ends inside the guard
// bytes.
uint32_t FilterVm::Read32(uint32_t addr) const { return Load32(memory_ + (addr & kVmMemoryMask)); }
void FilterVm::Write32(uint32_t addr, uint32_t value) { Store32(memory_ + (addr & kVmMemoryMask), value); }

// Sizes are clipped to the end of memory. The copy is skipped when the data already sits at that
// offset, as happens when a chained filter's output starts at 0.
void FilterVm::SetMemory(uint32_t offset, const byte* data, uint32_t size) {
  if (offset >= kVmMemorySize) return;
  uint32_t room = kVmMemorySize - offset;
  if (size > room) size = room;
  if (data != memory_ + offset && size > 0) MemMove(memory_ + offset, data, size);
}

// Global data is loaded first, then static data right after it, and the two together are clipped
// to the 0x2000-byte area. R7 starts at the top of memory as the stack pointer, and the extra
// register used for memory operands without a register is set to 0.
void FilterVm::Execute(FilterProgram& program) {
  for (int i = 0; i < 7; i++) regs[i] = program.initRegs[i];
  uint32_t g = static_cast<uint32_t>(program.globalData.Size());
  if (g > kGlobalAreaSize) g = kGlobalAreaSize;
  if (g > 0) MemCopy(memory_ + GlobalAreaStart, program.globalData.Data(), g);
  uint32_t s = static_cast<uint32_t>(program.staticData.Size());
  if (s > kGlobalAreaSize - g) s = kGlobalAreaSize - g;
  if (s > 0) MemCopy(memory_ + GlobalAreaStart + g, program.staticData.Data(), s);
  regs[7] = kVmMemorySize;
  regs[kNoRegister] = 0;
  flags = 0;

  FilterCommand* commands = program.Commands();
  if (commands != nullptr && program.commandCount > 0 && !RunCommands(commands, program.commandCount)) {
    // The budget ran out: every later run of this stored filter returns at once.
    commands[0].opcode = OpRet;
  }

  // The program reports its output through global offsets 0x20 and 0x1C. If start plus length
  // reaches the end of memory, the output is empty: start 0x3C000 with length 0x4000 gives 0x40000
  // and becomes 0, 0.
  uint32_t start = Read32(GlobalAreaStart + kGlobalBlockStart) & kVmMemoryMask;
  uint32_t length = Read32(GlobalAreaStart + kGlobalBlockLength) & kVmMemoryMask;
  if (start + length >= kVmMemorySize) start = length = 0;
  program.filteredData = start;
  program.filteredSize = length;
}

// Each command executed costs one step of the budget, and a taken transfer costs one step instead.
// The function returns false when the budget is exhausted and true when control leaves the command
// range.
bool FilterVm::RunCommands(FilterCommand* commands, int32_t count) {
  byte* const mem = memory_;
  const uint32_t limit = static_cast<uint32_t>(count);
  int32_t budget = stepBudget;
  uint32_t ip = 0;

  // Where an operand lives: a register, the command's own value field, or memory.
  auto locate = [&](FilterOperand& op) -> byte* {
    switch (op.kind) {
      case Reg:
        return reinterpret_cast<byte*>(&regs[op.value & 7]);
      case Mem: {
        uint32_t reg = op.value < kNoRegister ? regs[op.value] : 0;
        return mem + ((reg + op.base) & kVmMemoryMask);
      }
      default:
        return reinterpret_cast<byte*>(&op.value);
    }
  };

// A transfer of control: past the end finishes the run; otherwise it costs a step of the budget.
#define VM_TRANSFER(target)                      \
  do {                                           \
    uint32_t t_ = (target);                      \
    if (t_ >= limit) return true;                \
    if (--budget <= 0) return false;             \
    ip = t_;                                     \
    goto next_command;                           \
  } while (0)

  while (ip < limit) {
    {
      FilterCommand& c = commands[ip];
      // Both operands are located up front, even for commands that use fewer.
      byte* p1 = locate(c.op1);
      byte* p2 = locate(c.op2);
      const bool bm = c.byteMode;
      // In byte mode, reads and writes touch only the operand's first byte, which for a register
      // is its lowest byte on this little-endian host.
      auto rd = [bm](const byte* p) -> uint32_t { return bm ? *p : Load32(p); };
      auto wr = [bm](byte* p, uint32_t v) {
        if (bm)
          *p = static_cast<byte>(v);
        else
          Store32(p, v);
      };

      switch (c.opcode) {
        case OpMov:
          wr(p1, rd(p2));
          break;
        case OpCmp: {
          // Carry means the subtraction borrowed: a = 1 minus 2 gives 0xFFFFFFFF, which is greater
          // than a, so carry is set.
          uint32_t a = rd(p1), r = a - rd(p2);
          flags = r == 0 ? FlagZero : ((r > a ? FlagCarry : 0) | (r & FlagSign));
          break;
        }
        case OpAdd: {
          uint32_t a = rd(p1), r = a + rd(p2);
          // Carry means the 32-bit sum wrapped below its first operand.
          flags = r == 0 ? FlagZero : ((r < a ? FlagCarry : 0) | (r & FlagSign));
          wr(p1, r);
          break;
        }
        case OpSub: {
          uint32_t a = rd(p1), r = a - rd(p2);
          flags = r == 0 ? FlagZero : ((r > a ? FlagCarry : 0) | (r & FlagSign));
          wr(p1, r);
          break;
        }
        case OpJz:
          // Jump targets are read as 32 bits whatever the byte mode; decoding has already made a
          // jump's immediate an absolute command index.
          if (flags & FlagZero) VM_TRANSFER(Load32(p1));
          break;
        case OpJnz:
          if (!(flags & FlagZero)) VM_TRANSFER(Load32(p1));
          break;
        case OpInc: {
          uint32_t r = rd(p1) + 1;
          flags = ZeroSign(r);
          wr(p1, r);
          break;
        }
        case OpDec: {
          uint32_t r = rd(p1) - 1;
          flags = ZeroSign(r);
          wr(p1, r);
          break;
        }
        case OpJmp:
          // No break is needed because VM_TRANSFER always leaves by return or goto.
          VM_TRANSFER(Load32(p1));
        case OpXor: {
          uint32_t r = rd(p1) ^ rd(p2);
          flags = ZeroSign(r);
          wr(p1, r);
          break;
        }
        case OpAnd: {
          uint32_t r = rd(p1) & rd(p2);
          flags = ZeroSign(r);
          wr(p1, r);
          break;
        }
        case OpOr: {
          uint32_t r = rd(p1) | rd(p2);
          flags = ZeroSign(r);
          wr(p1, r);
          break;
        }
        case OpTest:
          flags = ZeroSign(rd(p1) & rd(p2));
          break;
        case OpJs:
          if (flags & FlagSign) VM_TRANSFER(Load32(p1));
          break;
        case OpJns:
          if (!(flags & FlagSign)) VM_TRANSFER(Load32(p1));
          break;
        case OpJb:
          if (flags & FlagCarry) VM_TRANSFER(Load32(p1));
          break;
        case OpJbe:
          if (flags & (FlagCarry | FlagZero)) VM_TRANSFER(Load32(p1));
          break;
        case OpJa:
          if (!(flags & (FlagCarry | FlagZero))) VM_TRANSFER(Load32(p1));
          break;
        case OpJae:
          if (!(flags & FlagCarry)) VM_TRANSFER(Load32(p1));
          break;
        case OpPush:
          // The stack grows downward from R7, and every access goes through the masked Write32 and
          // Read32.
          regs[7] -= 4;
          Write32(regs[7], Load32(p1));
          break;
        case OpPop:
          Store32(p1, Read32(regs[7]));
          regs[7] += 4;
          break;
        case OpCall:
          regs[7] -= 4;
          // The return index ip + 1 is pushed before the jump.
          Write32(regs[7], ip + 1);
          VM_TRANSFER(Load32(p1));
        case OpRet: {
          // R7 at or above the memory size means the stack is empty, so the program's final
          // return, with R7 still at its initial 0x40000, ends the run. A popped target past the
          // last command also ends it.
          if (regs[7] >= kVmMemorySize) return true;
          uint32_t t = Read32(regs[7]);
          if (t >= limit) return true;
          if (--budget <= 0) return false;
          regs[7] += 4;
          ip = t;
          goto next_command;
        }
        case OpNot:
          wr(p1, ~rd(p1));
          break;
        case OpShl: {
          uint32_t a = rd(p1), b = rd(p2), r = a << (b & 31);
          // Carry is the last bit shifted out: a = 0x80000001 shifted by 1 gives 2, and bit 31 of
          // a sets carry.
          flags = ZeroSign(r) | (((a << ((b - 1) & 31)) & 0x80000000u) ? FlagCarry : 0);
          wr(p1, r);
          break;
        }
        case OpShr: {
          uint32_t a = rd(p1), b = rd(p2), r = a >> (b & 31);
          // Carry is taken from bit b - 1 of a, masked with FlagCarry.
          flags = ZeroSign(r) | ((a >> ((b - 1) & 31)) & FlagCarry);
          wr(p1, r);
          break;
        }
        case OpSar: {
          uint32_t a = rd(p1), b = rd(p2);
          uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
          flags = ZeroSign(r) | ((a >> ((b - 1) & 31)) & FlagCarry);
          wr(p1, r);
          break;
        }
        case OpNeg: {
          uint32_t r = 0u - rd(p1);
          // Negation sets carry for any nonzero result.
          flags = r == 0 ? FlagZero : (FlagCarry | (r & FlagSign));
          wr(p1, r);
          break;
        }
        case OpPusha:
          // R0 goes to R7 - 4 and so on down to R7 at R7 - 32, which becomes the new R7.
          for (uint32_t i = 0; i < 8; i++) Write32(regs[7] - 4 - 4 * i, regs[i]);
          regs[7] -= 32;
          break;
        case OpPopa: {
          uint32_t p = regs[7];
          // p is captured first because regs[7] is overwritten in the loop. Reading upward
          // restores R7 from the word at p (its value before Pusha), then R6 to R0.
          for (uint32_t i = 0; i < 8; i++) regs[7 - i] = Read32(p + 4 * i);
          break;
        }
        case OpPushf:
          regs[7] -= 4;
          Write32(regs[7], flags);
          break;
        case OpPopf:
          flags = Read32(regs[7]);
          regs[7] += 4;
          break;
        case OpMovzx:
          // One byte is read from the source and 32 bits are stored, whatever the byte mode.
          Store32(p1, *p2);
          break;
        case OpMovsx:
          Store32(p1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p2))));
          break;
        case OpXchg: {
          uint32_t a = rd(p1), b = rd(p2);
          wr(p1, b);
          wr(p2, a);
          break;
        }
        case OpMul:
          wr(p1, rd(p1) * rd(p2));
          break;
        case OpDiv: {
          uint32_t b = rd(p2);
          // Division by zero leaves the destination unchanged.
          if (b != 0) wr(p1, rd(p1) / b);
          break;
        }
        case OpAdc: {
          uint32_t carry = flags & FlagCarry;
          uint32_t a = rd(p1), r = a + rd(p2) + carry;
          // With carry in, a result equal to a also means the sum wrapped. For example, 5 plus
          // 0xFFFFFFFF plus carry gives 5, so carry is set.
          flags = r == 0 ? FlagZero : (((r < a || (r == a && carry)) ? FlagCarry : 0) | (r & FlagSign));
          wr(p1, r);
          break;
        }
        case OpSbb: {
          uint32_t carry = flags & FlagCarry;
          uint32_t a = rd(p1), r = a - rd(p2) - carry;
          flags = r == 0 ? FlagZero : (((r > a || (r == a && carry)) ? FlagCarry : 0) | (r & FlagSign));
          wr(p1, r);
          break;
        }
        case OpStandard:
          RunStandardFilter(c.op1.value);
          break;
        default:  // no operation, or an opcode no bytecode can produce
          break;
      }
    }
    // Falling through to the next command costs one step; a taken transfer skips this and pays
    // inside the macro.
    budget--;
    ip++;
  next_command:;
  }
#undef VM_TRANSFER
  return true;
}

void FilterVm::RunStandardFilter(uint32_t type) {
  switch (type) {
    case X86Call:
      FilterX86(false);
      break;
    case X86CallJump:
      FilterX86(true);
      break;
    case ItaniumBranch:
      FilterItanium();
      break;
    case RgbImage:
      FilterRgb();
      break;
    case AudioSamples:
      FilterAudio();
      break;
    case ByteDelta:
      FilterDelta();
      break;
    case CapsRestore:
      FilterCaps();
      break;
    // An unknown type does nothing.
    default:
      break;
  }
}

// Relative call (and jump) operands were made absolute against the position in the file; make them relative
// again. Absolute targets in [-pos, 0x1000000) were written; others are left alone.
void FilterVm::FilterX86(bool jumps) {
  const int32_t n = static_cast<int32_t>(regs[4]);
  // The block length in R4 must stay below the global area, so every read below lies in memory. R6
  // is the low half of the written size.
  if (n >= 0x3C000) return;
  const uint32_t fileOffset = regs[6];
  byte* const mem = memory_;
  // Eight bytes at a time are passed over while none of them is an opcode byte: (b & mask) == 0xE8 finds
  // E8 alone or E8 and E9. A zero byte in (word & mask) ^ pattern marks a candidate (the test has no misses;
  // its rare false alarms only send one byte through the exact test below).
  const uint64_t mask = jumps ? 0xFEFEFEFEFEFEFEFEull : ~0ull;
  const uint64_t pattern = 0xE8E8E8E8E8E8E8E8ull;
  const int32_t limit = n - 4;
  // n < 0x3C000, so every 4-byte operand read at i < n - 4 and every 8-byte word read below lie in memory.
  for (int32_t i = 0; i < limit;) {
    while (i + 8 <= limit) {
      uint64_t word;
      __builtin_memcpy(&word, mem + i, 8);
      const uint64_t x = (word & mask) ^ pattern;
      // A zero byte in x is found when subtracting 1 from that byte borrows into its top bit while
      // the byte itself had that bit clear. The scan stops at the first such word, and the byte
      // test below checks each byte of it.
      if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= limit) break;
    byte b = mem[i++];
    if (b == 0xE8 || (jumps && b == 0xE9)) {
      // offset is the file position just after the opcode byte.
      uint32_t offset = static_cast<uint32_t>(i) + fileOffset;
      int32_t addr = static_cast<int32_t>(Load32(mem + i));
      // A negative target is rewritten only when it plus offset is not negative: addr -0x10 at
      // offset 0x100 becomes 0xFFFFF0. A target below 0x1000000 loses the offset: 0x500 at offset
      // 0x100 becomes 0x400.
      if (addr < 0) {
        if (static_cast<int32_t>(static_cast<uint32_t>(addr) + offset) >= 0)
          Store32(mem + i, static_cast<uint32_t>(addr) + 0x1000000u);
      } else if (addr < 0x1000000) {
        Store32(mem + i, static_cast<uint32_t>(addr) - offset);
      }
      // The 4 operand bytes are passed over so they are never taken for an opcode.
      i += 4;
    }
  }
}

void FilterVm::FilterItanium() {
  static const byte kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  const int32_t n = static_cast<int32_t>(regs[4]);
  if (n >= 0x3C000) return;
  // Positions are counted in 16-byte bundles.
  uint32_t fileOffset = regs[6] >> 4;
  byte* const mem = memory_;
  // p + 18 < n < 0x3C000: every field word lies inside the block.
  for (int32_t p = 0; p < n - 21; p += 16, fileOffset++) {
    uint32_t t = mem[p] & 0x1F;
    // Only bundles whose low 5 bits are from 0x10 up are examined, and kMasks selects which of the
    // three 41-bit slots to test.
    if (t < 0x10) continue;
    uint32_t mask = kMasks[t - 16];
    for (uint32_t k = 0; k < 3; k++) {
      if (!(mask & (1u << k))) continue;
      // Slot k starts at bit 41k + 5. A 4-bit field at slot bit 37 must equal 5, and then the
      // 20-bit field at slot bit 13 has the bundle number subtracted. For k = 1, the test reads
      // byte 10 at shift 3 and the field lies at byte 7, shift 3.
      uint32_t q = 41 * k + 5;
      uint32_t opPos = q + 37;
      if (((Load32(mem + p + opPos / 8) >> (opPos & 7)) & 0xF) != 5) continue;
      uint32_t fieldPos = q + 13;
      byte* word = mem + p + fieldPos / 8;
      uint32_t shift = fieldPos & 7;
      uint32_t w = Load32(word);
      uint32_t field = ((w >> shift) - fileOffset) & 0xFFFFF;
      w = (w & ~(0xFFFFFu << shift)) | (field << shift);
      Store32(word, w);
    }
  }
}

void FilterVm::FilterDelta() {
  const int32_t n = static_cast<int32_t>(regs[4]);
  // The output begins right after the n input bytes. The 0x1E000 limit keeps both halves below the
  // global area.
  Write32(GlobalAreaStart + kGlobalBlockStart, static_cast<uint32_t>(n));
  if (n >= 0x1E000 || n <= 0) return;
  const uint32_t size = static_cast<uint32_t>(n);
  const uint32_t channels = regs[0];
  byte* const mem = memory_;
  uint32_t k = 0;
  // Channels at or beyond n have no bytes; 2n < 0x3C000 bounds every write.
  for (uint32_t j = 0; j < channels && j < size; j++) {
    byte prev = 0;
    for (uint64_t p = size + j; p < 2 * size; p += channels) {  // 64 bits: a huge step must not wrap
      prev = static_cast<byte>(prev - mem[k++]);
      mem[p] = prev;
    }
  }
}

void FilterVm::FilterRgb() {
  const int32_t n = static_cast<int32_t>(regs[4]);
  // R0 is the row length, so an output byte is predicted from the one width bytes before it and
  // from the byte 3 before that; R1 gives where the green adding starts.
  const int32_t width = static_cast<int32_t>(regs[0] - 3);
  const int32_t posR = static_cast<int32_t>(regs[1]);
  // A row width below 3 would predict from bytes not yet written, a negative posR would write before the
  // output: such parameters describe no image, and the filter leaves the machine alone.
  if (width < 0 || posR < 0) return;
  Write32(GlobalAreaStart + kGlobalBlockStart, static_cast<uint32_t>(n));
  if (n >= 0x1E000 || n <= 0) return;
  byte* const src = memory_;
  byte* const d = memory_ + n;
  uint32_t k = 0;
  for (int32_t c = 0; c < 3; c++) {
    uint32_t prev = 0;
    for (int32_t i = c; i < n; i += 3) {
      int32_t u = i - width;  // 0 <= width, so u <= i: prediction reads written output only
      uint32_t pred = prev;
      if (u >= 3) {
        int32_t up = d[u], left = d[u - 3];
        int32_t p = static_cast<int32_t>(prev) + up - left;
        // pa, pb and pc are |up - left|, |prev - left| and |prev + up - 2 left|. Ties favour prev,
        // then up.
        int32_t pa = p - static_cast<int32_t>(prev), pb = p - up, pc = p - left;
        if (pa < 0) pa = -pa;
        if (pb < 0) pb = -pb;
        if (pc < 0) pc = -pc;
        if (pa <= pb && pa <= pc)
          pred = prev;
        else
          pred = static_cast<uint32_t>(pb <= pc ? up : left);
      }
      // Each channel is stored at a stride of 3 and decoded as prediction minus input, modulo 256.
      prev = (pred - src[k++]) & 0xFF;
      d[i] = static_cast<byte>(prev);
    }
  }
  // The green byte following each red position is added to that red byte and to the blue byte
  // after it.
  for (int32_t i = posR; i < n - 2; i += 3) {
    byte g = d[i + 1];
    d[i] = static_cast<byte>(d[i] + g);
    d[i + 2] = static_cast<byte>(d[i + 2] + g);
  }
}

void FilterVm::FilterAudio() {
  const int32_t n = static_cast<int32_t>(regs[4]);
  Write32(GlobalAreaStart + kGlobalBlockStart, static_cast<uint32_t>(n));
  if (n >= 0x1E000 || n <= 0) return;
  const uint32_t size = static_cast<uint32_t>(n);
  const uint32_t channels = regs[0];
  byte* const src = memory_;
  byte* const dest = memory_ + size;
  uint32_t k = 0;
  for (uint32_t j = 0; j < channels && j < size; j++) {
    uint32_t prev = 0;
    int32_t delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t count = 0;
    for (uint64_t i = j; i < size; i += channels) {  // 64 bits: a huge step must not wrap
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      // The prediction is prev plus the weighted sum of the last three deltas divided by 8, modulo
      // 256; the output is the prediction minus the input.
      uint32_t pred = ((8 * prev + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3)) >> 3) & 0xFF;
      uint32_t x = src[k++];
      uint32_t out = (pred - x) & 0xFF;
      dest[i] = static_cast<byte>(out);
      delta = static_cast<int8_t>(static_cast<byte>(out - prev));
      prev = out;

      // Each sum accumulates the input scaled by 8 with one delta subtracted or added, for
      // comparing the weight adjustments.
      int32_t d = static_cast<int8_t>(static_cast<byte>(x)) * 8;
      auto mag = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); };
      sums[0] += mag(d);
      sums[1] += mag(d - d1);
      sums[2] += mag(d + d1);
      sums[3] += mag(d - d2);
      sums[4] += mag(d + d2);
      sums[5] += mag(d - d3);
      sums[6] += mag(d + d3);

      // Every 32 samples, starting with the first, the smallest sum picks the adjustment and all
      // sums restart. Sum 0 keeps the weights; odd sums lower and even sums raise k1, k2 and k3 in
      // turn, each held within -17 to 16.
      if ((count & 0x1F) == 0) {
        uint32_t best = 0;
        for (uint32_t s = 1; s < 7; s++)
          if (sums[s] < sums[best]) best = s;
        for (uint32_t& s : sums) s = 0;
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
      count++;
    }
  }
}

void FilterVm::FilterCaps() {
  const int32_t n = static_cast<int32_t>(regs[4]);
  if (n >= 0x1E000) return;
  byte* const mem = memory_;
  // k reaches n + 1 at most and p stays below 2n: both inside memory.
  int32_t k = 0, p = n;
  while (k < n) {
    byte b = mem[k++];
    // Byte 2 escapes: 2 then 2 gives 2, and 2 then x gives x - 32. The input 'a' 2 'b' 2 2 gives
    // 'a' 'B' 2.
    if (b == 2) {
      b = mem[k++];
      if (b != 2) b = static_cast<byte>(b - 32);
    }
    mem[p++] = b;
  }
  // The output is usually shorter than the input, so the real length replaces the block length the
  // program reports.
  Write32(GlobalAreaStart + kGlobalBlockLength, static_cast<uint32_t>(p - n));
  Write32(GlobalAreaStart + kGlobalBlockStart, static_cast<uint32_t>(n));
}
