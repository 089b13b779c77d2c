// The filter machine: 256 KiB of memory with 4 guard bytes, eight 32-bit registers (R7 the stack pointer),
// three flags, an interpreter for decoded commands and the built-in standard filters.
#pragma once

#include "decode/filter_program.h"
#include "platform/base.h"

constexpr uint32_t FlagCarry = 1;
constexpr uint32_t FlagZero = 2;
constexpr uint32_t FlagSign = 0x80000000u;
constexpr int32_t kFilterStepBudget = 25000000;

class FilterVm {
 public:
  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the zero-filled memory on first use; a failed allocation is a fatal memory error.
  void Allocate();
  bool Allocated() const { return memory_ != nullptr; }
  byte* Memory() { return memory_; }

  // Copies min(size, memory size - offset) bytes to memory at offset; the source may overlap memory.
  void SetMemory(uint32_t offset, const byte* data, uint32_t size);
  // Runs a program; its filteredData/filteredSize then give the output as a range of memory.
  void Execute(FilterProgram& program);
  // The interpreter; false when the step budget ran out.
  bool RunCommands(FilterCommand* commands, int32_t count);
  void RunStandardFilter(uint32_t type);

  // R0-R7, then one register that is always 0 (the register of a Mem operand that names none).
  uint32_t regs[9] = {};
  uint32_t flags = 0;
  // Steps a run may take; the fuzz target lowers it so that endless programs end quickly.
  int32_t stepBudget = kFilterStepBudget;

 private:
  uint32_t Read32(uint32_t addr) const;
  void Write32(uint32_t addr, uint32_t value);
  void FilterX86(bool jumps);
  void FilterItanium();
  void FilterDelta();
  void FilterRgb();
  void FilterAudio();
  void FilterCaps();

  byte* memory_ = nullptr;
};
