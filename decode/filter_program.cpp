// Decoding of filter bytecode into commands.
#include "decode/filter_program.h"

#include "platform/crc32.h"

// Indexed by opcode 0-39, each entry combines the property bits declared with kOpOperandMask and
// the flags after it. PrepareProgram reads it to learn how many operands follow, whether a
// byte-mode bit precedes them, and whether an immediate is a jump target.
const byte kOpcodeFlags[40] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45,  // mov cmp add sub jz jnz inc dec
    0x09, 0x46, 0x46, 0x46, 0x46, 0x29, 0x29, 0x29,  // jmp xor and or test js jns jb
    0x29, 0x29, 0x29, 0x01, 0x01, 0x11, 0x10, 0x05,  // jbe ja jae push pop call ret not
    0x46, 0x46, 0x46, 0x45, 0x00, 0x00, 0x20, 0x40,  // shl shr sar neg pusha popa pushf popf
    0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00,  // movzx movsx xchg mul div adc sbb nop
};

// The top two bits of the peeked 16 choose the form. 00 gives a 4-bit value in 6 bits. 01 gives a
// byte in 10 bits, unless the next four bits are zero, in which case 14 bits give 0xFFFFFF00 plus
// a byte. 10 gives 16 bits after the marker (18 in all), and 11 gives 32 bits (34 in all). For
// example, a peek of 0x4C00 is form 01 with nibble 3, so it consumes 10 bits and returns 0x30.
uint32_t ReadFilterNumber(FilterBitReader& reader) {
  uint32_t r = reader.PeekBits16();
  switch (r & 0xC000) {
    case 0x0000:
      reader.SkipBits(6);
      return (r >> 10) & 0x0F;
    case 0x4000:
      if ((r & 0x3C00) == 0) {
        reader.SkipBits(14);
        return 0xFFFFFF00u | ((r >> 2) & 0xFF);
      }
      reader.SkipBits(10);
      return (r >> 6) & 0xFF;
    case 0x8000:
      reader.SkipBits(2);
      return reader.ReadBits(16);
    default: {
      reader.SkipBits(2);
      // The high half is read first because ReadBits delivers at most 16 bits per call.
      uint32_t high = reader.ReadBits(16);
      return (high << 16) | reader.ReadBits(16);
    }
  }
}

namespace {

struct StandardFilterSignature {
  uint32_t length;
  uint32_t crc;
  StandardFilter type;
};

// Searched in this order; the first entry with the code's length and CRC-32 names the filter.
const StandardFilterSignature kStandardFilters[] = {
    {53, 0xAD576887u, X86Call},     {57, 0x3CD7E57Eu, X86CallJump}, {120, 0x3769893Fu, ItaniumBranch},
    {29, 0x0E06077Du, ByteDelta},   {149, 0x1C2C5DC8u, RgbImage},   {216, 0xBC85E701u, AudioSamples},
    {40, 0x46B9C560u, CapsRestore},
};

// Relative jump codes: 0-7 forward, 8-15 back 8..1, 16-135 forward 8..127, 136-255 back 128..9.
int32_t JumpTarget(uint32_t v, int32_t index) {
  // Codes from 256 up are absolute command indices offset by 256. Otherwise the command's own
  // index is added: v = 20 at index 5 gives 5 + 12 = 17, and v = 140 at index 200 gives 200 - 124
  // = 76.
  if (v >= 256) return static_cast<int32_t>(v - 256);
  int32_t rel;
  if (v >= 136)
    rel = static_cast<int32_t>(v) - 264;
  else if (v >= 16)
    rel = static_cast<int32_t>(v) - 8;
  else if (v >= 8)
    rel = static_cast<int32_t>(v) - 16;
  else
    rel = static_cast<int32_t>(v);
  return index + rel;
}

}  // namespace

StandardFilter FindStandardFilter(const byte* code, uint32_t length) {
  InitCrc32();
  // A signature counts only when both length and CRC match, so bytecode of any other length never
  // names a standard filter.
  uint32_t crc = Crc32(code, length);
  for (const StandardFilterSignature& s : kStandardFilters)
    if (s.length == length && s.crc == crc) return s.type;
  return NoStandardFilter;
}

// Patterns of the peeked bits: 1rrr is register rrr in 4 bits. 00 is an immediate: in byte mode a
// byte in 10 bits, otherwise a variable number after the 2 marker bits. 010rrr is memory at that
// register with base 0. 0110rrr is followed by a number for register plus base. 0111 is followed
// by a number used as an address with no register.
void DecodeOperand(FilterBitReader& reader, FilterOperand& operand, bool byteMode) {
  uint32_t r = reader.PeekBits16();
  if (r & 0x8000) {
    operand.kind = Reg;
    operand.value = (r >> 12) & 7;
    reader.SkipBits(4);
  } else if ((r & 0xC000) == 0) {
    operand.kind = Imm;
    if (byteMode) {
      operand.value = (r >> 6) & 0xFF;
      reader.SkipBits(10);
    } else {
      reader.SkipBits(2);
      operand.value = ReadFilterNumber(reader);
    }
  } else {
    operand.kind = Mem;
    if ((r & 0x2000) == 0) {
      operand.value = (r >> 10) & 7;
      operand.base = 0;
      reader.SkipBits(6);
    } else if ((r & 0x1000) == 0) {
      operand.value = (r >> 9) & 7;
      reader.SkipBits(7);
      operand.base = ReadFilterNumber(reader);
    } else {
      operand.value = kNoRegister;
      reader.SkipBits(4);
      operand.base = ReadFilterNumber(reader);
    }
  }
}

void PrepareProgram(const byte* code, uint32_t length, FilterProgram& program) {
  // Decoding reads at most the first 0x8000 bytes, but the check byte below is computed over the
  // whole length.
  const uint32_t held = length < 0x8000 ? length : 0x8000;
  FilterBitReader reader(code, held);
  program.commands.SetSize(0);
  program.staticData.SetSize(0);
  program.commandCount = 0;

  // The first byte must equal the XOR of every later byte; the reader skips it before decoding,
  // and on a mismatch only the closing return is emitted.
  byte check = 0;
  for (uint32_t i = 1; i < length; i++) check ^= code[i];
  reader.SkipBits(8);

  if (length > 0 && check == code[0]) {
    uint32_t decodeLength = held;
    // A recognized standard filter becomes a single OpStandard command. Setting decodeLength to 0
    // stops both the static-data loop and the command loop from decoding any of its bytes.
    StandardFilter standard = FindStandardFilter(code, length);
    if (standard != NoStandardFilter) {
      FilterCommand cmd = {};
      cmd.opcode = OpStandard;
      cmd.op1 = {None, standard, 0};
      cmd.op2 = {None, 0, 0};
      program.commands.Push(cmd);
      program.commandCount++;
      decodeLength = 0;
    }

    // One flag bit announces static data: a number n - 1, then up to n bytes, cut short at the end
    // of the decoded bytes.
    if (reader.ReadBits(1)) {
      uint32_t n = ReadFilterNumber(reader) + 1;
      for (uint32_t got = 0; reader.bytePos < decodeLength && got < n; got++)
        program.staticData.Push(static_cast<byte>(reader.ReadBits(8)));
    }

    while (reader.bytePos < decodeLength) {
      FilterCommand cmd = {};
      // The first bit is part of the opcode field: 0xxx gives 0-7, 1xxxxx gives 32-63, that is 8-39.
      if ((reader.PeekBits16() & 0x8000) == 0)
        cmd.opcode = static_cast<int32_t>(reader.ReadBits(4));
      else
        cmd.opcode = static_cast<int32_t>(reader.ReadBits(6)) - 24;
      // Both opcode forms give values from 0 to 39, so the index always falls inside the 40-entry
      // table.
      const byte props = kOpcodeFlags[cmd.opcode];
      cmd.byteMode = (props & kOpByteMode) ? reader.ReadBits(1) != 0 : false;
      cmd.op1 = {None, 0, 0};
      cmd.op2 = {None, 0, 0};
      const uint32_t operands = props & kOpOperandMask;
      if (operands > 0) {
        DecodeOperand(reader, cmd.op1, cmd.byteMode);
        if (operands > 1) DecodeOperand(reader, cmd.op2, cmd.byteMode);
      }
      // Only a lone immediate of a jump, call or return is converted. It becomes a command index
      // relative to this command, whose index is commandCount before the push.
      if (operands == 1 && cmd.op1.kind == Imm && (props & (kOpJump | kOpCallRet)))
        cmd.op1.value = static_cast<uint32_t>(JumpTarget(cmd.op1.value, program.commandCount));
      program.commands.Push(cmd);
      program.commandCount++;
    }
  }

  // Every program ends in a return, so a run that passes the last decoded command, or a program
  // whose check failed, finishes there.
  FilterCommand ret = {};
  ret.opcode = OpRet;
  ret.op1 = {None, 0, 0};
  ret.op2 = {None, 0, 0};
  program.commands.Push(ret);
  program.commandCount++;
}
