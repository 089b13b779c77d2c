// Filters on the writing side: the forward transforms whose inverses the module runs, the bytecode that names
// a standard filter, filter records, and the plan that cuts an entry into filtered blocks.
//
// The module recognises a standard filter only by the length and CRC-32 of its bytecode, so the bytecode
// written here is a byte string of the right length, forged to the right CRC and check byte; it is never
// interpreted. A filter can also be a real program for the module's machine (vm:FILE.asm, see vmasm.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quvw {

enum class FilterKind { None, X86, X86Jump, Itanium, Delta, Rgb, Audio, Caps, Vm };

struct FilterRule {
  FilterKind kind = FilterKind::None;
  // Forward transform of a vm: filter (its program undoes it); None for the others.
  FilterKind transform = FilterKind::None;
  uint32_t channels = 0;  // delta, audio
  uint32_t width = 0;     // rgb: bytes per row
  uint32_t posR = 0;      // rgb
  std::vector<uint8_t> code;  // vm: assembled bytecode
  std::string name;           // as given, for messages
  // "A+B": filters that the module runs one after the other on the same block (A first); `chain` holds B.
  std::vector<FilterRule> chain;
  // ",lead=N": each record is placed N bytes before its block instead of right at it (for tests: blocks that
  // begin where the decoder's window starts its next lap).
  uint32_t lead = 0;
};

// Parses x86, x86jump, itanium, caps, delta:N, rgb:WIDTH:POSR, audio:N, vm:FILE.asm or none, chains of them
// joined by '+', and an optional ",lead=N" at the end ("auto" is resolved per entry by ChooseFilter).
// Throws std::invalid_argument with a message for bad rules.
FilterRule ParseFilterRule(const std::string& text);
// The "auto" rule: x86 for PE and ELF executables (by their signatures), no filter otherwise.
FilterRule ChooseFilter(const uint8_t* data, size_t size);

// ---- Forward transforms (the module undoes each one) --------------------------------------------------------
// x86: relative call (and jump) targets become absolute against fileOffset + position. Returns false when a
// target has no encoding the module would restore; the data is then left as it was.
bool EncodeX86(uint8_t* data, size_t n, uint32_t fileOffset, bool jumps);
void EncodeItanium(uint8_t* data, size_t n, uint32_t fileOffset);
std::vector<uint8_t> EncodeDelta(const uint8_t* data, size_t n, uint32_t channels);
// width: bytes per row, a multiple of 3 of at least 6; posR 0..2.
std::vector<uint8_t> EncodeRgb(const uint8_t* data, size_t n, uint32_t width, uint32_t posR);
std::vector<uint8_t> EncodeAudio(const uint8_t* data, size_t n, uint32_t channels);
std::vector<uint8_t> EncodeCaps(const uint8_t* data, size_t n);

// ---- Bytecode and records --------------------------------------------------------------------------------------
// The type numbers the module gives the standard filters.
enum StandardFilterType : uint32_t {
  kX86Call = 1, kX86CallJump = 2, kItaniumBranch = 3, kRgbImage = 4, kAudioSamples = 5, kByteDelta = 6,
  kCapsRestore = 7,
};
// Bytecode that the module takes for the standard filter `type`.
std::vector<uint8_t> StandardFilterCode(StandardFilterType type);
// Changes the last six bytes of code so that its CRC-32 is crc and its first byte is the XOR of the others.
void ForgeFilterCode(std::vector<uint8_t>& code, uint32_t crc);

// MSB-first bits, with the variable-length numbers of records and bytecode.
class FilterBitWriter {
 public:
  void Put(uint32_t value, int bits);
  void PutNumber(uint32_t v);
  std::vector<uint8_t> bytes;

 private:
  size_t used_ = 0;
};

struct FilterRecordParts {
  bool hasNumber = false;
  uint32_t number = 0;      // 0 clears the stored filters; n selects stored filter n - 1
  uint32_t start = 0;       // block start relative to the decoder's write position
  bool plus258 = false;
  bool hasLength = false;
  uint32_t length = 0;
  bool hasRegs = false;
  uint32_t regs[7] = {};
  uint8_t regMask = 0;      // bit i: regs[i] is written
  std::vector<uint8_t> code;  // bytecode of a new stored filter
  bool hasUser = false;
  std::vector<uint8_t> user;
};

// A filter record as it travels in the coded stream: the flags byte (its low three bits the length code),
// the extended length if any, then the record's bytes.
std::vector<uint8_t> SerializeFilterRecord(uint8_t flags, const std::vector<uint8_t>& body);

// The record of `parts`, its flags and bit-packed fields framed by SerializeFilterRecord.
std::vector<uint8_t> EncodeFilterRecord(const FilterRecordParts& parts);

// A record to place before the entry byte at `offset` (an offset into the transformed data).
struct FilterRecordAt {
  size_t offset;
  std::vector<uint8_t> record;
};

struct FilteredEntry {
  std::vector<uint8_t> data;             // the transformed bytes the packer codes
  std::vector<FilterRecordAt> records;   // sorted by offset
};

// The decoder's stored filters, mirrored across the entries of one stream, so that later blocks and later
// solid entries reuse a filter by number instead of repeating its bytecode.
class FilterStream {
 public:
  void Reset();
  // Cuts the entry into blocks that the module's filter accepts, transforms each and makes its record.
  FilteredEntry Apply(const FilterRule& rule, const uint8_t* data, size_t size);

 private:
  FilterRecordParts Record(const std::vector<uint8_t>& code, uint32_t length);
  bool Forward(const FilterRule& stage, std::vector<uint8_t>& bytes, uint32_t fileOffset);
  std::map<std::vector<uint8_t>, uint32_t> positions_;  // bytecode -> stored filter position
  std::vector<uint32_t> lengths_;                       // last block length per stored filter
  uint32_t lastFilter_ = 0;
};

}  // namespace quvw
