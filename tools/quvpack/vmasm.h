// A small assembler for the module's filter machine, so that a filter can be a real program (vm:FILE.asm).
//
// One instruction per line: MNEMONIC[.b] [OPERAND[, OPERAND]], with ".b" for byte mode where the instruction
// has it. Operands: r0..r7; a number (decimal, 0x hex, or negative); [rN], [rN+NUM], [rN-NUM] or [NUM] for
// memory; a label name as the target of a jump or call. "name:" defines a label; ';' and '#' start comments.
// Directives: ".transform RULE" names the forward transform quvpack applies before the program is to undo
// it (x86, delta:N, ...), ".static BYTE..." appends static data (placed after the global data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvw {

struct VmProgram {
  std::vector<uint8_t> code;  // bytecode with its check byte
  std::string transform;      // from .transform, empty when none
  size_t commands = 0;        // instructions assembled (the module adds a final return)
};

// Throws std::invalid_argument("line N: ...") on errors.
VmProgram AssembleVm(const std::string& source);

}  // namespace quvw
