// libFuzzer target for the filter machine and the filter record loader.
//
// The first input byte picks the mode:
//  - even: a 16-bit length and bytecode of that length. It is prepared and run on a block made of the input
//    itself, with registers taken from the bytes after the code, twice (the second run sees what the first left in memory and in
//    the commands).
//  - odd: the rest is a script for a filter set over a 4 MiB window: records (flags, length, bytes) mixed
//    with runs of window bytes and flushes, as a decoder would issue them.
// Whatever the input, no access may leave the machine's memory and its guard bytes (ASan checks that), and
// every output range must lie inside the memory.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "decode/filter_set.h"
#include "platform/crc32.h"

namespace {

// Endless programs would take the full budget of every run; a small one reaches the same code.
constexpr int32_t kFuzzBudget = 20000;

class CheckedOutput : public FilterOutput {
 public:
  CheckedOutput(FilterSet& set, const byte* window) : set_(set), window_(window) {}
  void WriteArea(uint32_t start, uint32_t end) override {
    if (start >= kFilterWindowSize || end >= kFilterWindowSize) abort();
    written_ += (end - start) & kFilterWindowMask;
    sum_ += window_[start];
  }
  void WriteFiltered(const byte* data, uint32_t size) override {
    const byte* mem = set_.vm.Memory();
    if (data < mem || data + size > mem + kVmMemorySize) abort();
    for (uint32_t i = 0; i < size; i++) sum_ += data[i];
    written_ += size;
  }
  int64_t WrittenSize() const override { return written_; }
  uint32_t sum_ = 0;

 private:
  FilterSet& set_;
  const byte* window_;
  int64_t written_ = 0;
};

uint32_t Take32(const uint8_t*& p, const uint8_t* end) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; i++) v |= static_cast<uint32_t>(*p++) << (8 * i);
  return v;
}

void RunProgram(const uint8_t* data, size_t size) {
  // Two bytes give the bytecode's length (so that standard filters, known by length, are reached); the
  // bytes after the code set the registers, and the whole input is the block.
  if (size < 2) return;
  // A new machine for every input: its memory keeps what a program left there.
  FilterVm vm;
  vm.Allocate();
  vm.stepBudget = kFuzzBudget;
  uint32_t length = data[0] | static_cast<uint32_t>(data[1]) << 8;
  if (length > size - 2) length = static_cast<uint32_t>(size - 2);
  FilterProgram program;
  PrepareProgram(data + 2, length, program);
  const uint8_t* p = data + 2 + length;
  const uint8_t* end = data + size;
  for (uint32_t& r : program.initRegs) r = Take32(p, end);
  program.initRegs[4] &= 0x3FFFF;  // mostly plausible block lengths, as the loader gives them
  program.globalData.SetSize(FixedGlobalSize + (size & 0xFF));
  memset(program.globalData.Data(), 0, program.globalData.Size());
  memcpy(program.globalData.Data() + kGlobalBlockLength, &program.initRegs[4], 4);
  vm.SetMemory(0, data, static_cast<uint32_t>(size));
  for (int run = 0; run < 2; run++) {
    vm.Execute(program);
    if (program.filteredData + program.filteredSize > kVmMemorySize) abort();
  }
}

void RunRecords(const uint8_t* data, size_t size) {
  // One window for the whole run, as the filters only read it; a new filter set for every input.
  static byte* window = [] {
    byte* w = static_cast<byte*>(malloc(kFilterWindowSize));
    memset(w, 0x5A, kFilterWindowSize);
    return w;
  }();
  FilterSet set;
  set.vm.stepBudget = kFuzzBudget;
  CheckedOutput out(set, window);
  uint32_t writePos = 0, flushedPos = 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    const uint8_t op = *p++;
    switch (op & 3) {
      case 0: {  // a record
        if (p >= end) return;
        const uint32_t flags = *p++;
        uint32_t length = (flags & 7) + 1;
        if (length == 7 && p < end) length = *p++ + 7u;
        else if (length == 8 && p + 1 < end) length = (p[0] << 8 | p[1]), p += 2;
        if (length > static_cast<size_t>(end - p)) length = static_cast<uint32_t>(end - p);
        if (!set.AddFilter(flags, p, length, writePos, flushedPos)) return;
        p += length;
        break;
      }
      case 1:  // decoded bytes: a small or a large run
        writePos = (writePos + ((op & 4) ? (static_cast<uint32_t>(op) << 12) : (op >> 3))) & kFilterWindowMask;
        break;
      case 2:
        flushedPos = set.FlushWindow(window, flushedPos, writePos, out);
        break;
      default:  // a new entry of a solid stream, or a fresh one
        if (op & 4) set.ClearFilters(), writePos = flushedPos = 0;
        break;
    }
  }
  flushedPos = set.FlushWindow(window, flushedPos, writePos, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitCrc32();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    RunRecords(data + 1, size - 1);
  else
    RunProgram(data + 1, size - 1);
  return 0;
}
