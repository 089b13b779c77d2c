// Filter programs: number and operand decoding, bytecode preparation, the interpreter and the standard filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/filter_program.h"
#include "decode/filter_vm.h"
#include "tests/unit/decode_filter_fixture.h"

namespace {

using filter_test::BitWriter;
using filter_test::ForgeCode;

// ---- Numbers and operands --------------------------------------------------------------------------------

TEST(FilterNumberTest, EveryPrefixGivesItsValueAndLength) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
    uint32_t bits;
  } cases[] = {
      {{0x24}, 9, 6},                                   // 00 1001
      {{0x5F, 0xC0}, 0x7F, 10},                         // 01 01111111
      {{0x40, 0x04}, 0xFFFFFF01u, 14},                  // 01 0000, then 00000001 in bits 9-2
      {{0x40, 0x00}, 0xFFFFFF00u, 14},
      {{0x84, 0x8D, 0x00}, 0x1234, 18},                 // 10, 16 bits
      {{0xC4, 0x8D, 0x15, 0x9E, 0x00}, 0x12345678, 34}, // 11, high half, low half
  };
  for (const Case& c : cases) {
    FilterBitReader reader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(ReadFilterNumber(reader), c.value) << c.value;
    EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, c.bits) << c.value;
  }
}

TEST(FilterNumberTest, ReadingPastTheEndSeesZeroBits) {
  const uint8_t one = 0x80;  // prefix 10: a 16-bit number follows, of which the array holds 6 bits
  FilterBitReader reader(&one, 1);
  EXPECT_EQ(ReadFilterNumber(reader), 0u);
  EXPECT_EQ(reader.bytePos, 2u);
  EXPECT_EQ(reader.bitPos, 2u);
}

TEST(FilterOperandTest, EveryFormDecodes) {
  struct Case {
    uint32_t bits, count;
    bool byteMode;
    OperandKind kind;
    uint32_t value, base, consumed;
  } cases[] = {
      {0b1101, 4, false, Reg, 5, 0, 4},
      {0b00'10110011, 10, true, Imm, 0xB3, 0, 10},
      {0b00'01'00101010, 12, false, Imm, 42, 0, 12},      // number with prefix 01
      {0b01'0'011, 6, false, Mem, 3, 0, 6},
      {0b01'1'0'110'001001, 13, false, Mem, 6, 9, 13},    // register 6 plus number 9
      {0b01'1'1'10'0000000100000000, 22, false, Mem, kNoRegister, 256, 22},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Put(c.bits, static_cast<int>(c.count));
    FilterBitReader reader(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    FilterOperand op = {None, 0, 0};
    DecodeOperand(reader, op, c.byteMode);
    EXPECT_EQ(op.kind, c.kind) << c.bits;
    EXPECT_EQ(op.value, c.value) << c.bits;
    if (c.kind == Mem) {
      EXPECT_EQ(op.base, c.base) << c.bits;
    }
    EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, c.consumed) << c.bits;
  }
}

// ---- Bytecode ------------------------------------------------------------------------------------------------

// Bytecode with a correct check byte from the bits after it.
std::vector<uint8_t> WithCheckByte(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> code(1, 0);
  code.insert(code.end(), body.begin(), body.end());
  for (size_t i = 1; i < code.size(); i++) code[0] ^= code[i];
  return code;
}

// Encodes one-operand jump-type command `opcode` (8-39 form) with immediate value v, preceded by `before` nops.
std::vector<uint8_t> JumpProgram(int before, uint32_t v) {
  BitWriter w;
  w.Put(0, 1);  // no static data
  for (int i = 0; i < before; i++) w.Put(39 + 24, 6);
  w.Put(8 + 24, 6);  // jmp
  w.Put(0, 2);       // immediate, as a number
  w.PutNumber(v);
  return WithCheckByte(w.bytes);
}

TEST(PrepareProgramTest, JumpImmediatesBecomeCommandIndexes) {
  struct Case {
    uint32_t v;
    int32_t index;
  } cases[] = {{3, 8}, {12, 1}, {20, 17}, {200, -59}, {300, 44}};
  for (const Case& c : cases) {
    std::vector<uint8_t> code = JumpProgram(5, c.v);
    FilterProgram program;
    PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
    // Trailing zero bits of the last byte decode as further commands; the jump is command 5 either way.
    ASSERT_GE(program.commandCount, 7);
    EXPECT_EQ(program.commands[5].opcode, OpJmp);
    EXPECT_EQ(static_cast<int32_t>(program.commands[5].op1.value), c.index) << c.v;
    EXPECT_EQ(program.commands[program.commandCount - 1].opcode, OpRet);
  }
}

TEST(PrepareProgramTest, StaticDataAndCommandsDecode) {
  BitWriter w;
  w.Put(1, 1);
  w.PutNumber(2);  // three bytes of static data
  w.PutBytes({0xAA, 0xBB, 0xCC});
  w.Put(0b0010, 4);  // add, opcode 2
  w.Put(1, 1);       // byte mode
  w.Put(0b1011, 4);  // R3
  w.Put(0b00, 2);    // byte immediate
  w.Put(0x7F, 8);
  std::vector<uint8_t> code = WithCheckByte(w.bytes);
  FilterProgram program;
  PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
  ASSERT_EQ(program.staticData.Size(), 3u);
  EXPECT_EQ(program.staticData[2], 0xCC);
  ASSERT_GE(program.commandCount, 2);
  const FilterCommand& add = program.commands[0];
  EXPECT_EQ(add.opcode, OpAdd);
  EXPECT_TRUE(add.byteMode);
  EXPECT_EQ(add.op1.kind, Reg);
  EXPECT_EQ(add.op1.value, 3u);
  EXPECT_EQ(add.op2.kind, Imm);
  EXPECT_EQ(add.op2.value, 0x7Fu);
}

TEST(PrepareProgramTest, WrongCheckByteGivesOneReturn) {
  std::vector<uint8_t> code = JumpProgram(2, 3);
  code[0] ^= 1;
  FilterProgram program;
  PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
  ASSERT_EQ(program.commandCount, 1);
  EXPECT_EQ(program.commands[0].opcode, OpRet);
}

TEST(PrepareProgramTest, StandardFiltersAreKnownByLengthAndCrcOnly) {
  struct Case {
    uint32_t length, crc;
    StandardFilter type;
  } cases[] = {
      {53, 0xAD576887u, X86Call},    {57, 0x3CD7E57Eu, X86CallJump}, {120, 0x3769893Fu, ItaniumBranch},
      {29, 0x0E06077Du, ByteDelta},  {149, 0x1C2C5DC8u, RgbImage},   {216, 0xBC85E701u, AudioSamples},
      {40, 0x46B9C560u, CapsRestore},
  };
  for (const Case& c : cases) {
    // Leading byte 0xFF after the check byte: static-data bit set, so the loader reads a number, but no
    // instruction is decoded from a standard filter.
    std::vector<uint8_t> code(c.length, 0x5A);
    code[1] = 0xFF;
    ASSERT_TRUE(ForgeCode(code, c.crc));
    EXPECT_EQ(FindStandardFilter(code.data(), c.length), c.type);
    FilterProgram program;
    PrepareProgram(code.data(), c.length, program);
    ASSERT_EQ(program.commandCount, 2) << c.type;
    EXPECT_EQ(program.commands[0].opcode, OpStandard);
    EXPECT_EQ(program.commands[0].op1.value, static_cast<uint32_t>(c.type));
    EXPECT_EQ(program.commands[1].opcode, OpRet);
    EXPECT_EQ(program.staticData.Size(), 0u);

    // The same CRC at another length, or one changed byte, is an ordinary program.
    std::vector<uint8_t> longer(c.length + 1, 0x5A);
    ASSERT_TRUE(ForgeCode(longer, c.crc));
    EXPECT_EQ(FindStandardFilter(longer.data(), c.length + 1), NoStandardFilter);
    code[3] ^= 0x10;
    EXPECT_EQ(FindStandardFilter(code.data(), c.length), NoStandardFilter);
  }
}

// ---- Interpreter ---------------------------------------------------------------------------------------------

FilterOperand R(uint32_t n) { return {Reg, n, 0}; }
FilterOperand I(uint32_t v) { return {Imm, v, 0}; }
FilterOperand M(uint32_t reg, uint32_t base) { return {Mem, reg, base}; }
FilterOperand N() { return {None, 0, 0}; }
FilterCommand C(FilterOpcode op, FilterOperand a = N(), FilterOperand b = N(), bool byteMode = false) {
  return {op, byteMode, a, b};
}

class FilterVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm.Allocate();
    vm.regs[7] = kVmMemorySize;
  }
  bool Run(std::vector<FilterCommand>& cmds) {
    return vm.RunCommands(cmds.data(), static_cast<int32_t>(cmds.size()));
  }
  uint32_t Mem32(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, vm.Memory() + addr, 4);
    return v;
  }
  FilterVm vm;
};

TEST_F(FilterVmTest, ArithmeticResultsAndFlags) {
  struct Case {
    const char* name;
    FilterOpcode op;
    bool byteMode;
    uint32_t a, b, flagsIn;
    uint32_t result, flags;
  } cases[] = {
      // Byte mode stores only the low byte; flags come from the 32-bit result of zero-extended bytes.
      {"byte add 0x1FF+1", OpAdd, true, 0x1FF, 1, 0, 0x100, 0},
      {"byte add 0xFF+1 keeps high bytes", OpAdd, true, 0x12FF, 1, 0, 0x1200, 0},
      {"add carry", OpAdd, false, 0xFFFFFFFF, 2, 0, 1, FlagCarry},
      {"add zero", OpAdd, false, 0xFFFFFFFF, 1, 0, 0, FlagZero},
      {"sub borrow", OpSub, false, 1, 2, 0, 0xFFFFFFFF, FlagCarry | FlagSign},
      {"sub zero", OpSub, false, 7, 7, 0, 0, FlagZero},
      {"cmp keeps a", OpCmp, false, 5, 3, 0, 5, 0},
      {"shl by 0, bit 0 set", OpShl, false, 0x80000001, 0, 0, 0x80000001, FlagSign | FlagCarry},
      {"shl by 0, bit 0 clear", OpShl, false, 0x2, 0, 0, 0x2, 0},
      {"shl by 33 is shl by 1", OpShl, false, 0xC0000000, 33, 0, 0x80000000, FlagSign | FlagCarry},
      {"shr carry", OpShr, false, 0x3, 1, 0, 1, FlagCarry},
      {"sar sign", OpSar, false, 0x80000000, 4, 0, 0xF8000000, FlagSign},
      {"neg", OpNeg, false, 1, 0, 0, 0xFFFFFFFF, FlagCarry | FlagSign},
      {"neg zero", OpNeg, false, 0, 0, 0, 0, FlagZero},
      {"adc with carry", OpAdc, false, 0xFFFFFFFF, 0, FlagCarry, 0, FlagZero},
      {"adc r == a with carry", OpAdc, false, 5, 0xFFFFFFFF, FlagCarry, 5, FlagCarry},
      {"sbb with carry", OpSbb, false, 5, 5, FlagCarry, 0xFFFFFFFF, FlagCarry | FlagSign},
      {"inc byte 0xFF", OpInc, true, 0xFF, 0, 0, 0x00, 0},
      {"dec to zero", OpDec, false, 1, 0, 0, 0, FlagZero},
      {"xor", OpXor, false, 0xF0, 0xFF, 0, 0x0F, 0},
      {"test sets zero", OpTest, false, 0xF0, 0x0F, 0, 0xF0, FlagZero},
      {"mul low half", OpMul, false, 0x10000, 0x10001, 0x55, 0x10000, 0x55},
      {"div", OpDiv, false, 100, 7, 0, 14, 0},
      {"div by zero stores nothing", OpDiv, false, 100, 0, 0, 100, 0},
      {"not", OpNot, false, 0x0F0F0F0F, 0, FlagZero, 0xF0F0F0F0, FlagZero},
      {"movsx", OpMovsx, false, 0, 0x80, 0, 0xFFFFFF80, 0},
      {"movzx", OpMovzx, false, 0xFFFFFFFF, 0x1FE, 0, 0xFE, 0},
  };
  for (const Case& c : cases) {
    vm.regs[0] = c.a;
    vm.regs[1] = c.b;
    vm.flags = c.flagsIn;
    std::vector<FilterCommand> cmds = {C(c.op, R(0), R(1), c.byteMode), C(OpRet)};
    EXPECT_TRUE(Run(cmds)) << c.name;
    EXPECT_EQ(vm.regs[0], c.result) << c.name;
    EXPECT_EQ(vm.flags, c.flags) << c.name;
  }
}

TEST_F(FilterVmTest, CallPushesTheNextIndexAndReturnContinuesThere) {
  std::vector<FilterCommand> cmds = {
      C(OpJmp, I(3)),
      C(OpInc, R(0)),        // 1: the subroutine
      C(OpRet),              // 2
      C(OpCall, I(1)),       // 3: pushes 4
      C(OpMov, R(2), R(7)),  // 4: stack pointer after the return
      C(OpMov, R(1), M(kNoRegister, 0x3FFFC)),  // 5: the value the call pushed
      C(OpRet),              // 6: initial stack: ends the run
  };
  vm.regs[0] = 10;
  EXPECT_TRUE(Run(cmds));
  EXPECT_EQ(vm.regs[0], 11u);
  EXPECT_EQ(vm.regs[1], 4u);
  EXPECT_EQ(vm.regs[2], kVmMemorySize);
}

TEST_F(FilterVmTest, TransfersPastTheEndFinishTheRun) {
  for (uint32_t target : {7u, 1000u, 0xFFFFFFC5u}) {  // the last one is a relative jump back past index 0
    vm.regs[0] = 0;
    std::vector<FilterCommand> cmds = {C(OpJmp, I(target)), C(OpInc, R(0)), C(OpRet)};
    EXPECT_TRUE(Run(cmds));
    EXPECT_EQ(vm.regs[0], 0u) << target;
  }
  // A return to an address beyond the program ends it as well.
  vm.regs[0] = 0;
  std::vector<FilterCommand> ret = {C(OpPush, I(50)), C(OpRet), C(OpInc, R(0))};
  EXPECT_TRUE(Run(ret));
  EXPECT_EQ(vm.regs[0], 0u);
}

TEST_F(FilterVmTest, ConditionalJumpsFollowTheFlags) {
  struct Case {
    FilterOpcode op;
    uint32_t flags;
    bool taken;
  } cases[] = {
      {OpJz, FlagZero, true},   {OpJz, 0, false},          {OpJnz, 0, true},         {OpJs, FlagSign, true},
      {OpJns, FlagSign, false}, {OpJb, FlagCarry, true},   {OpJbe, FlagZero, true},  {OpJbe, 0, false},
      {OpJa, 0, true},          {OpJa, FlagCarry, false},  {OpJae, FlagCarry, false}, {OpJae, 0, true},
  };
  for (const Case& c : cases) {
    vm.regs[0] = 0;
    std::vector<FilterCommand> cmds = {C(OpPopf), C(c.op, I(3)), C(OpInc, R(0)), C(OpRet)};
    vm.regs[7] = kVmMemorySize - 4;
    std::memcpy(vm.Memory() + kVmMemorySize - 4, &c.flags, 4);
    EXPECT_TRUE(Run(cmds));
    EXPECT_EQ(vm.regs[0], c.taken ? 0u : 1u) << c.op << " flags " << c.flags;
  }
}

TEST_F(FilterVmTest, StackCommandsKeepTheirLayout) {
  for (uint32_t i = 0; i < 7; i++) vm.regs[i] = 100 + i;
  vm.flags = FlagCarry;
  std::vector<FilterCommand> cmds = {
      C(OpPusha),                         // R0 at top-4, ..., R7 at top-32
      C(OpPushf),
      C(OpMov, R(0), I(0)), C(OpMov, R(6), I(0)),
      C(OpPopf),
      C(OpPopa),
      C(OpRet),
  };
  vm.flags = FlagCarry;
  EXPECT_TRUE(Run(cmds));
  EXPECT_EQ(Mem32(kVmMemorySize - 4), 100u);
  EXPECT_EQ(Mem32(kVmMemorySize - 32), kVmMemorySize);
  EXPECT_EQ(vm.regs[0], 100u);
  EXPECT_EQ(vm.regs[6], 106u);
  EXPECT_EQ(vm.regs[7], kVmMemorySize);  // popa reads R7 back from the slot pusha stored it in
  EXPECT_EQ(vm.flags, FlagCarry);
}

TEST_F(FilterVmTest, MemoryOperandsWrapAndStayInsideTheGuardBytes) {
  vm.regs[1] = 0x3FFFE;
  std::vector<FilterCommand> cmds = {
      C(OpMov, M(1, 0), I(0xA1B2C3D4)),            // 0x3FFFE..0x40001: two bytes reach the guard
      C(OpMov, M(1, 0x40003), I(0x11)),            // (0x3FFFE + 0x40003) & 0x3FFFF = 1
      C(OpMov, M(kNoRegister, 0xFFFFFFFF), I(7), true),  // byte write at 0x3FFFF
      C(OpXchg, R(2), M(kNoRegister, 1)),
      C(OpRet),
  };
  EXPECT_TRUE(Run(cmds));
  EXPECT_EQ(vm.Memory()[0x3FFFE], 0xD4);
  EXPECT_EQ(vm.Memory()[0x3FFFF], 0x07);
  EXPECT_EQ(vm.regs[2], 0x11u);
  EXPECT_EQ(Mem32(1), 0u);
}

TEST_F(FilterVmTest, WritingAnImmediateChangesTheCommandForLaterRuns) {
  // xchg stores R0's old value into the command's own immediate, which the next run reads.
  std::vector<FilterCommand> cmds = {C(OpXchg, R(0), I(5)), C(OpRet)};
  vm.regs[0] = 1;
  Run(cmds);
  EXPECT_EQ(vm.regs[0], 5u);
  vm.regs[0] = 2;
  Run(cmds);
  EXPECT_EQ(vm.regs[0], 1u);
  EXPECT_EQ(cmds[0].op2.value, 2u);
}

TEST_F(FilterVmTest, EndlessLoopExhaustsTheBudgetAndTheStoredFilterThenReturnsAtOnce) {
  FilterProgram program;
  program.commands.Push(C(OpInc, R(0)));
  program.commands.Push(C(OpJmp, I(0)));
  program.commands.Push(C(OpRet));
  program.commandCount = 3;
  program.initRegs[0] = 0;
  program.globalData.SetSize(FixedGlobalSize);
  std::memset(program.globalData.Data(), 0, FixedGlobalSize);
  program.globalData[kGlobalBlockLength] = 16;

  vm.Execute(program);
  // Every inc and every taken jump cost a step: the budget allows 12,499,999 full rounds plus one inc.
  EXPECT_EQ(vm.regs[0], 12500000u);
  EXPECT_EQ(program.commands[0].opcode, OpRet);
  EXPECT_EQ(program.filteredSize, 16u);
  vm.Execute(program);
  EXPECT_EQ(vm.regs[0], 0u);
}

TEST_F(FilterVmTest, ExecuteSetsUpRegistersGlobalsAndTakesTheOutputRange) {
  FilterProgram program;
  for (uint32_t i = 0; i < 7; i++) program.initRegs[i] = 0x100 + i;
  program.globalData.SetSize(FixedGlobalSize + 4);
  std::memset(program.globalData.Data(), 0, program.globalData.Size());
  program.globalData[FixedGlobalSize] = 0x5C;  // user data
  program.staticData.Push(0xE7);
  // Output: 8 bytes at 0x20, given by the program itself; the stack pointer saved to memory at 0x10.
  program.commands.Push(C(OpMov, M(kNoRegister, GlobalAreaStart + kGlobalBlockStart), I(0x20)));
  program.commands.Push(C(OpMov, M(kNoRegister, GlobalAreaStart + kGlobalBlockLength), I(8)));
  program.commands.Push(C(OpMov, M(kNoRegister, 0x10), R(7)));
  program.commands.Push(C(OpMovzx, R(0), M(kNoRegister, GlobalAreaStart + FixedGlobalSize)));
  program.commands.Push(C(OpMovzx, R(1), M(kNoRegister, GlobalAreaStart + FixedGlobalSize + 4)));
  program.commands.Push(C(OpRet));
  program.commandCount = 6;
  vm.Execute(program);
  EXPECT_EQ(vm.regs[0], 0x5Cu);
  EXPECT_EQ(vm.regs[1], 0xE7u);  // static data follows the global data directly
  EXPECT_EQ(vm.regs[6], 0x106u);
  EXPECT_EQ(Mem32(0x10), kVmMemorySize);
  EXPECT_EQ(program.filteredData, 0x20u);
  EXPECT_EQ(program.filteredSize, 8u);

  // A range that reaches the end of memory is empty.
  program.commands[0].op2.value = kVmMemorySize - 8;
  vm.Execute(program);
  EXPECT_EQ(program.filteredData, 0u);
  EXPECT_EQ(program.filteredSize, 0u);
}

// ---- Standard filters ----------------------------------------------------------------------------------------

class StandardFilterTest : public FilterVmTest {
 protected:
  // Runs a standard filter on `block` with R0/R1 given; returns the output range's bytes.
  std::vector<uint8_t> Apply(StandardFilter type, const std::vector<uint8_t>& block, uint32_t r0 = 0,
                             uint32_t r1 = 0, uint32_t fileOffset = 0) {
    FilterProgram program;
    program.commands.Push(C(OpStandard, {None, type, 0}));
    program.commands.Push(C(OpRet));
    program.commandCount = 2;
    program.initRegs[0] = r0;
    program.initRegs[1] = r1;
    program.initRegs[4] = static_cast<uint32_t>(block.size());
    program.initRegs[6] = fileOffset;
    program.globalData.SetSize(FixedGlobalSize);
    std::memset(program.globalData.Data(), 0, FixedGlobalSize);
    uint32_t n = static_cast<uint32_t>(block.size());
    std::memcpy(program.globalData.Data() + kGlobalBlockLength, &n, 4);
    vm.SetMemory(0, block.data(), n);
    vm.Execute(program);
    const uint8_t* out = vm.Memory() + program.filteredData;
    return std::vector<uint8_t>(out, out + program.filteredSize);
  }
};

TEST_F(StandardFilterTest, X86RestoresRelativeTargets) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(Apply(X86Call, {0xE8, 0x10, 0, 0, 0}), (V{0xE8, 0x0F, 0, 0, 0}));
  EXPECT_EQ(Apply(X86Call, {0xE8, 0x10, 0, 0}), (V{0xE8, 0x10, 0, 0}));  // 4 bytes: unchanged
  // Jumps only for the second type; the file offset counts; negative targets near the start wrap up.
  V jump = {0x90, 0xE9, 0x00, 0x01, 0x00, 0x00, 0x90};
  EXPECT_EQ(Apply(X86Call, jump), jump);
  EXPECT_EQ(Apply(X86CallJump, jump, 0, 0, 0x20), (V{0x90, 0xE9, 0xDE, 0x00, 0x00, 0x00, 0x90}));
  EXPECT_EQ(Apply(X86Call, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 0, 0, 5),
            (V{0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0}));
  // Targets at or above 16 MiB and negative ones reaching before the file stay.
  V big = {0xE8, 0x00, 0x00, 0x00, 0x01, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(Apply(X86Call, big), big);
}

TEST_F(StandardFilterTest, X86ConvertsUpToTheLastWholeOperandAtEveryAlignment) {
  // A call opcode at n - 5 is the last one with a whole operand; one at n - 4 stays as it is. Long runs
  // of other bytes before them are passed over several bytes at a time.
  for (uint32_t n : {20u, 21u, 28u, 37u, 64u}) {
    for (uint32_t at : {n - 5, n - 4}) {
      std::vector<uint8_t> block(n, 0x90);
      block[at] = 0xE8;
      std::vector<uint8_t> expected = block;
      if (at == n - 5) expected[at + 1] = static_cast<uint8_t>(0 - (at + 1));  // target 0 relative to at + 1
      if (at == n - 5) expected[at + 2] = expected[at + 3] = expected[at + 4] = 0xFF;
      for (size_t i = at + 1; i < n && at == n - 4; i++) block[i] = expected[i] = 0;
      if (at == n - 5) block[at + 1] = block[at + 2] = block[at + 3] = block[at + 4] = 0;
      EXPECT_EQ(Apply(X86Call, block), expected) << n << " " << at;
    }
  }
}

TEST_F(StandardFilterTest, ItaniumAdjustsBranchFieldsOnly) {
  std::vector<uint8_t> small(21, 0x10);
  EXPECT_EQ(Apply(ItaniumBranch, small), small);

  // One bundle of template 0x10 (mask 4: slot 2) with opcode 5 in slot 2: field at bit 100 (20 bits), opcode
  // nibble at bit 124. The file offset 0x30 gives f = 3.
  std::vector<uint8_t> bundle(32, 0);
  bundle[0] = 0x10;
  auto setBits = [&](uint32_t pos, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; i++) {
      uint32_t bit = pos + i;
      if ((value >> i) & 1) bundle[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    }
  };
  setBits(124, 4, 5);
  setBits(100, 20, 0x12345);
  std::vector<uint8_t> expected = bundle;
  for (uint32_t i = 100; i < 120; i++) expected[i / 8] &= static_cast<uint8_t>(~(1 << (i % 8)));
  bundle.swap(expected);
  setBits(100, 20, 0x12342);
  bundle.swap(expected);
  EXPECT_EQ(Apply(ItaniumBranch, bundle, 0, 0, 0x30), expected);
}

TEST_F(StandardFilterTest, DeltaCapsAndSmallCases) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(Apply(ByteDelta, {0xFF, 0xFF}, 1), (V{0x01, 0x02}));
  // Two channels: the first half of the source is channel 0, the second channel 1.
  EXPECT_EQ(Apply(ByteDelta, {0xFF, 0xFF, 0xFE, 0xFF}, 2), (V{0x01, 0x02, 0x02, 0x03}));
  EXPECT_EQ(Apply(CapsRestore, {0x02, 0x61, 0x02, 0x02, 0x62}), (V{0x41, 0x02, 0x62}));
  // A trailing escape takes the byte at offset n, the first output byte.
  EXPECT_EQ(Apply(CapsRestore, {0x7A, 0x02}), (V{0x7A, 0x5A}));
}

TEST_F(StandardFilterTest, ParametersThatDescribeNoImageLeaveTheMachineAlone) {
  std::vector<uint8_t> block(30, 7);
  for (uint32_t width : {0u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(Apply(RgbImage, block, width, 0), block) << width;
  EXPECT_EQ(Apply(RgbImage, block, 9, 0xFFFFFFFF), block);
  // Huge channel counts cost nothing: channels beyond the block have no bytes.
  EXPECT_EQ(Apply(ByteDelta, {0xFF}, 0xFFFFFFFF).size(), 1u);
  EXPECT_EQ(Apply(AudioSamples, {0x10}, 0xFFFFFFFF).size(), 1u);
}

}  // namespace
