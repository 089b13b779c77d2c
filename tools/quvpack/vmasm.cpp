// Assembler for the filter machine's bytecode.
#include "tools/quvpack/vmasm.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/quvpack/filter_encode.h"

namespace quvw {

namespace {

// Per opcode: the exact number of operands a line must give, whether a ".b" suffix is allowed and
// a byte-mode bit is written, and whether a bare number or label operand becomes a command index.
struct OpInfo {
  const char* name;
  int operands;
  bool byteMode;
  bool jump;  // jump or call: an immediate operand is a command index
};

// Indexed by opcode.
const OpInfo kOps[40] = {
    {"mov", 2, true, false},   {"cmp", 2, true, false},   {"add", 2, true, false},   {"sub", 2, true, false},
    {"jz", 1, false, true},    {"jnz", 1, false, true},   {"inc", 1, true, false},   {"dec", 1, true, false},
    {"jmp", 1, false, true},   {"xor", 2, true, false},   {"and", 2, true, false},   {"or", 2, true, false},
    {"test", 2, true, false},  {"js", 1, false, true},    {"jns", 1, false, true},   {"jb", 1, false, true},
    {"jbe", 1, false, true},   {"ja", 1, false, true},    {"jae", 1, false, true},   {"push", 1, false, false},
    {"pop", 1, false, false},  {"call", 1, false, true},  {"ret", 0, false, false},  {"not", 1, true, false},
    {"shl", 2, true, false},   {"shr", 2, true, false},   {"sar", 2, true, false},   {"neg", 1, true, false},
    {"pusha", 0, false, false}, {"popa", 0, false, false}, {"pushf", 0, false, false}, {"popf", 0, false, false},
    {"movzx", 2, false, false}, {"movsx", 2, false, false}, {"xchg", 2, true, false},  {"mul", 2, true, false},
    {"div", 2, true, false},   {"adc", 2, true, false},   {"sbb", 2, true, false},   {"nop", 0, false, false},
};

// A text of only whitespace gives an empty string.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads an optional sign, then decimal digits or, after "0x", hexadecimal ones; false on any other
// character, an empty number or a magnitude above 32 bits. A minus sign wraps modulo 2^32, so "-1"
// gives 0xFFFFFFFF and "-0x10" gives 0xFFFFFFF0.
bool ParseNumber(const std::string& text, uint32_t& value) {
  std::string t = Trim(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t = Trim(t.substr(1));
  }
  if (t.empty()) return false;
  int base = 10;
  // The prefix counts only with a digit after it, so "0x" alone is read as decimal and fails on
  // the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t = t.substr(2);
  }
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Checked after every digit, so the 64-bit accumulator cannot overflow before the limit is
    // seen.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = negative ? static_cast<uint32_t>(0 - v) : static_cast<uint32_t>(v);
  return true;
}

// Accepts r0 to r7 in either case, with blanks around them; r8 or r10 is not a register.
bool ParseRegister(const std::string& text, uint32_t& reg) {
  std::string t = Lower(Trim(text));
  if (t.size() == 2 && t[0] == 'r' && t[1] >= '0' && t[1] <= '7') {
    reg = static_cast<uint32_t>(t[1] - '0');
    return true;
  }
  return false;
}

// One instruction from the first pass: its source line for error messages, its index into kOps and
// its operand texts, which are encoded only in the second pass.
struct Line {
  int number;
  int opcode;
  bool byteMode;
  std::vector<std::string> operands;
};

}  // namespace

// Works in two passes: the first strips comments and records labels, directives and instructions,
// so a jump can name a label defined further down; the second writes the static data and then each
// instruction as bits.
VmProgram AssembleVm(const std::string& source) {
  VmProgram program;
  std::vector<uint8_t> staticData;
  std::vector<Line> lines;
  std::map<std::string, uint32_t> labels;

  std::istringstream in(source);
  std::string raw;
  int lineNumber = 0;
  // Captures lineNumber by reference, so the second pass sets it to each instruction's source line
  // before encoding it.
  auto fail = [&](const std::string& what) -> std::invalid_argument {
    return std::invalid_argument("line " + std::to_string(lineNumber) + ": " + what);
  };
  while (std::getline(in, raw)) {
    lineNumber++;
    // A ';' or '#' anywhere ends the line's text, inside operands too.
    std::string text = raw.substr(0, raw.find_first_of(";#"));
    text = Trim(text);
    // Labels, possibly several, before an instruction on the same line.
    for (;;) {
      size_t colon = text.find(':');
      // A line starting with '.' is a directive, and its colons are not labels.
      if (colon == std::string::npos || text[0] == '.') break;
      std::string name = Trim(text.substr(0, colon));
      // Text before a colon that holds a blank, comma or bracket is no label; the loop stops and
      // the whole text is read as an instruction.
      if (name.empty() || name.find_first_of(" \t,[]") != std::string::npos) break;
      if (labels.count(name)) throw fail("label '" + name + "' defined twice");
      // A label stands for the index of the next instruction; one after the last instruction gets
      // the count of instructions.
      labels[name] = static_cast<uint32_t>(lines.size());
      text = Trim(text.substr(colon + 1));
    }
    if (text.empty()) continue;
    std::string word = text.substr(0, text.find_first_of(" \t"));
    std::string rest = Trim(text.substr(word.size()));
    // Directive names are compared before lower-casing, so they are case-sensitive; a later
    // .transform replaces an earlier one.
    if (word == ".transform") {
      if (rest.empty()) throw fail(".transform needs a filter");
      program.transform = rest;
      continue;
    }
    // .static lines may appear anywhere and all append to one block, written before every
    // instruction. Items are blank-separated; a negative item wraps above 255 and is refused.
    if (word == ".static") {
      std::istringstream bytes(rest);
      std::string item;
      while (bytes >> item) {
        uint32_t v;
        if (!ParseNumber(item, v) || v > 255) throw fail("static data: not a byte: '" + item + "'");
        staticData.push_back(static_cast<uint8_t>(v));
      }
      continue;
    }
    Line line{lineNumber, -1, false, {}};
    std::string mnemonic = Lower(word);
    // E.g. "MOV.B" becomes "mov" in byte mode; a bare ".b" stays the mnemonic and then fails as
    // unknown.
    if (mnemonic.size() > 2 && mnemonic.compare(mnemonic.size() - 2, 2, ".b") == 0) {
      line.byteMode = true;
      mnemonic.resize(mnemonic.size() - 2);
    }
    for (int op = 0; op < 40; op++)
      if (mnemonic == kOps[op].name) line.opcode = op;
    if (line.opcode < 0) throw fail("unknown instruction '" + word + "'");
    const OpInfo& info = kOps[line.opcode];
    if (line.byteMode && !info.byteMode) throw fail("'" + mnemonic + "' has no byte mode");
    if (!rest.empty()) {
      size_t from = 0;
      for (;;) {
        // Splits on every comma, so "mov r0," gives an empty second operand, which later fails as
        // a bad operand.
        size_t comma = rest.find(',', from);
        line.operands.push_back(Trim(rest.substr(from, comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    if (static_cast<int>(line.operands.size()) != info.operands)
      throw fail("'" + mnemonic + "' takes " + std::to_string(info.operands) + " operand(s)");
    lines.push_back(line);
  }

  FilterBitWriter w;
  // One flag bit for static data; when set, its size minus one and then its bytes follow.
  w.Put(staticData.empty() ? 0 : 1, 1);
  if (!staticData.empty()) {
    w.PutNumber(static_cast<uint32_t>(staticData.size() - 1));
    for (uint8_t b : staticData) w.Put(b, 8);
  }
  for (const Line& line : lines) {
    lineNumber = line.number;
    const OpInfo& info = kOps[line.opcode];
    // Opcodes 0 to 7 take 4 bits, starting with a 0 bit; the others take 6 bits as opcode plus 24,
    // e.g. jmp (8) as 32 = 100000 and nop (39) as 63 = 111111, so their first bit is 1.
    if (line.opcode < 8)
      w.Put(static_cast<uint32_t>(line.opcode), 4);
    else
      w.Put(static_cast<uint32_t>(line.opcode + 24), 6);
    // An instruction that has a byte mode always gets this bit, 0 without ".b".
    if (info.byteMode) w.Put(line.byteMode ? 1 : 0, 1);
    for (const std::string& operand : line.operands) {
      uint32_t reg, value;
      // Operand codes: 1 and the register for a register, 010 for [rN], 0110 for [rN+NUM], 0111
      // for [NUM], 00 for an immediate.
      if (ParseRegister(operand, reg)) {
        w.Put(8 | reg, 4);
      } else if (!operand.empty() && operand.front() == '[') {
        if (operand.back() != ']') throw fail("unclosed memory operand '" + operand + "'");
        std::string inside = Trim(operand.substr(1, operand.size() - 2));
        // The search starts after the first character so that in "[-4]" the sign belongs to the
        // number, read as address 0xFFFFFFFC; "[r1-4]" gives the offset 0xFFFFFFFC.
        size_t sign = inside.find_first_of("+-", 1);
        std::string head = Trim(inside.substr(0, sign));
        if (ParseRegister(head, reg)) {
          uint32_t base = 0;
          if (sign != std::string::npos && !ParseNumber(inside.substr(sign), base))
            throw fail("bad memory offset in '" + operand + "'");
          // An offset of zero, as in [r2+0], is written in the shorter [r2] form.
          if (base == 0) {
            w.Put(0b010, 3);
            w.Put(reg, 3);
          } else {
            w.Put(0b0110, 4);
            w.Put(reg, 3);
            w.PutNumber(base);
          }
        } else if (ParseNumber(inside, value)) {
          w.Put(0b0111, 4);
          w.PutNumber(value);
        } else {
          throw fail("bad memory operand '" + operand + "'");
        }
      } else {
        if (info.jump) {
          // Targets are written as absolute command indexes (the form for values of 256 and more).
          auto label = labels.find(operand);
          if (label != labels.end()) {
            value = label->second;
          } else if (!ParseNumber(operand, value)) {
            throw fail("unknown label '" + operand + "'");
          }
          // Keeps the addition of 256 from wrapping past 32 bits.
          if (value > 0xFFFFFFFFu - 256) throw fail("jump target too large");
          value += 256;
        } else if (!ParseNumber(operand, value)) {
          throw fail("bad operand '" + operand + "'");
        }
        w.Put(0, 2);
        if (line.byteMode) {
          // Byte-mode immediates are 8 raw bits, so a negative one, which wraps above 255, is
          // refused.
          if (value > 255) throw fail("byte-mode immediate above 255: '" + operand + "'");
          w.Put(value, 8);
        } else {
          w.PutNumber(value);
        }
      }
    }
  }
  program.commands = lines.size();
  // The first byte is a check byte, the XOR of all bytes after it: e.g. 0x12 and 0x34 give 0x26.
  program.code.push_back(0);
  program.code.insert(program.code.end(), w.bytes.begin(), w.bytes.end());
  for (size_t i = 1; i < program.code.size(); i++) program.code[0] ^= program.code[i];
  // The limit counts the check byte; this error carries no line prefix.
  if (program.code.size() >= 0x10000) throw std::invalid_argument("program of 64 KiB or more");
  return program;
}

}  // namespace quvw
