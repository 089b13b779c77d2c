// Filter programs: the bit reader over a record or a bytecode, the variable-length numbers used in both, and
// the decoding of bytecode into commands, with the recognition of the seven standard filters.
#pragma once

#include "platform/base.h"
#include "platform/grow_array.h"

// Layout of the machine's memory that programs and the loader agree on.
enum : uint32_t {
  kVmMemorySize = 0x40000,     // addressable bytes; 4 guard bytes follow
  kVmMemoryMask = 0x3FFFF,
  kVmGuardBytes = 4,
  GlobalAreaStart = 0x3C000,   // global data, then static data
  kGlobalAreaSize = 0x2000,
  FixedGlobalSize = 0x40,      // the fixed part of the global area
  // Offsets inside the fixed part.
  kGlobalBlockLength = 0x1C,   // block length before the run, output length after it
  kGlobalBlockStart = 0x20,    // 0 before the run, output start after it
  kGlobalWrittenLow = 0x24,
  kGlobalWrittenHigh = 0x28,
  kGlobalExecCount = 0x2C,
};

enum StandardFilter : uint32_t {
  NoStandardFilter = 0,
  X86Call = 1,
  X86CallJump = 2,
  ItaniumBranch = 3,
  RgbImage = 4,
  AudioSamples = 5,
  ByteDelta = 6,
  CapsRestore = 7,
};

enum FilterOpcode : int32_t {
  OpMov = 0, OpCmp, OpAdd, OpSub, OpJz, OpJnz, OpInc, OpDec, OpJmp, OpXor, OpAnd, OpOr, OpTest, OpJs, OpJns,
  OpJb, OpJbe, OpJa, OpJae, OpPush, OpPop, OpCall, OpRet, OpNot, OpShl, OpShr, OpSar, OpNeg, OpPusha, OpPopa,
  OpPushf, OpPopf, OpMovzx, OpMovsx, OpXchg, OpMul, OpDiv, OpAdc, OpSbb, OpNop,
  OpStandard = 40,  // runs a built-in filter; only made by the loader
  kOpcodeCount = 41,
};

// Per-opcode properties: bits 0-1 operand count, 0x04 byte-mode bit present, 0x08 jump, 0x10 call or return,
// 0x20 reads the flags, 0x40 sets the flags.
enum : byte {
  kOpOperandMask = 0x03,
  kOpByteMode = 0x04,
  kOpJump = 0x08,
  kOpCallRet = 0x10,
  kOpReadsFlags = 0x20,
  kOpSetsFlags = 0x40,
};
extern const byte kOpcodeFlags[40];

enum OperandKind : uint32_t { Reg = 0, Imm = 1, Mem = 2, None = 3 };

// A Mem operand without a register uses this register number; the machine keeps a register there that is
// always 0, so every Mem address is register + base.
enum : uint32_t { kNoRegister = 8 };

struct FilterOperand {
  OperandKind kind;
  uint32_t value;  // register number (Reg, Mem), immediate (Imm), standard-filter type (OpStandard)
  uint32_t base;   // address offset of a Mem operand
};

struct FilterCommand {
  int32_t opcode;
  bool byteMode;
  FilterOperand op1, op2;
};

// MSB-first reader over a byte array that it does not own. Bits past the end read as zero, so a record or
// bytecode that ends in the middle of a field can never make it read outside the array.
class FilterBitReader {
 public:
  FilterBitReader(const byte* data, uint32_t size) : data_(data), size_(size) {}
  uint32_t PeekBits16() const {
    uint32_t v = (ByteAt(bytePos) << 16) | (ByteAt(bytePos + 1) << 8) | ByteAt(bytePos + 2);
    return (v >> (8 - bitPos)) & 0xFFFF;
  }
  void SkipBits(uint32_t n) {
    uint32_t total = bitPos + n;
    // bytePos saturates far past any length a caller compares it with.
    if (bytePos < 0x7FFF0000u) bytePos += total >> 3;
    bitPos = total & 7;
  }
  uint32_t ReadBits(uint32_t n) {  // 1 <= n <= 16
    uint32_t v = PeekBits16() >> (16 - n);
    SkipBits(n);
    return v;
  }

  uint32_t bytePos = 0;
  uint32_t bitPos = 0;

 private:
  uint32_t ByteAt(uint32_t pos) const { return pos < size_ ? data_[pos] : 0; }
  const byte* data_;
  uint32_t size_;
};

// The variable-length number of records and bytecode (2 to 34 bits).
uint32_t ReadFilterNumber(FilterBitReader& reader);

class FilterProgram {
 public:
  FilterProgram() = default;
  FilterProgram(const FilterProgram&) = delete;
  FilterProgram& operator=(const FilterProgram&) = delete;

  // The commands to run: an instance's refer to its stored filter's (the array a budget failure changes).
  FilterCommand* Commands() { return sharedCommands != nullptr ? sharedCommands : commands.Data(); }

  GrowArray<FilterCommand> commands;
  FilterCommand* sharedCommands = nullptr;
  int32_t commandCount = 0;
  GrowArray<byte> globalData;
  GrowArray<byte> staticData;
  uint32_t initRegs[7] = {};
  uint32_t filteredData = 0;  // offset of the last run's output in the machine's memory
  uint32_t filteredSize = 0;
};

StandardFilter FindStandardFilter(const byte* code, uint32_t length);
void DecodeOperand(FilterBitReader& reader, FilterOperand& operand, bool byteMode);
// Decodes bytecode into commands and static data. A failed check byte gives a program of one return.
void PrepareProgram(const byte* code, uint32_t length, FilterProgram& program);
