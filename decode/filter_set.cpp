// Filter records, stored filters and instances, and the filtered write-out of the window.
#include "decode/filter_set.h"

#include <new>

#include "platform/report.h"

namespace {

// Record flag bits.
enum : uint32_t {
  kRecordHasNumber = 0x80,
  kRecordStartPlus258 = 0x40,
  kRecordHasLength = 0x20,
  kRecordHasRegisters = 0x10,
  kRecordHasUserData = 0x08,
};

// Records live on the process heap like every other engine allocation.
FilterRecord* NewRecord() {
  // The record is built with placement new on MemAlloc memory and DeleteRecord pairs the
  // destructor with MemFree, so records must always be released through DeleteRecord.
  void* block = MemAlloc(sizeof(FilterRecord));
  if (block == nullptr) ReportMemoryError();
  return new (block) FilterRecord;
}

void DeleteRecord(FilterRecord* record) {
  if (record == nullptr) return;
  record->~FilterRecord();
  MemFree(record);
}

// Stores the value in little-endian order whatever the host's byte order.
void PutLe32(byte* p, uint32_t v) {
  p[0] = static_cast<byte>(v);
  p[1] = static_cast<byte>(v >> 8);
  p[2] = static_cast<byte>(v >> 16);
  p[3] = static_cast<byte>(v >> 24);
}

}  // namespace

void FilterSet::ClearFilters() {
  for (size_t i = 0; i < filters.Size(); i++) DeleteRecord(filters[i]);
  for (size_t i = 0; i < pendingFilters.Size(); i++) DeleteRecord(pendingFilters[i]);
  filters.SetSize(0);
  pendingFilters.SetSize(0);
  oldFilterLengths.SetSize(0);
  // With lastFilter at 0, a later record without a number refers to slot 0.
  lastFilter = 0;
}

// The slot is cleared so FlushWindow skips it, then the record is freed. The null slot is reused
// by the next compaction in AddFilter.
void FilterSet::RemovePending(FilterRecord* instance) {
  for (size_t i = 0; i < pendingFilters.Size(); i++) {
    if (pendingFilters[i] == instance) {
      pendingFilters[i] = nullptr;
      break;
    }
  }
  DeleteRecord(instance);
}

bool FilterSet::AddFilter(uint32_t flags, const byte* bytes, uint32_t length, uint32_t writePos,
                          uint32_t flushedPos) {
  // The reader sees at most 0x8000 bytes of the record; bits past that read as zero.
  FilterBitReader reader(bytes, length < 0x8000 ? length : 0x8000);
  vm.Allocate();

  // A record without a number reuses the last filter's slot. A number n names slot n - 1, and 0
  // deletes every filter and starts again at slot 0.
  uint32_t position = lastFilter;
  if (flags & kRecordHasNumber) {
    uint32_t number = ReadFilterNumber(reader);
    if (number == 0) {
      ClearFilters();
      position = 0;
    } else {
      position = number - 1;
    }
  }
  // The position may equal the count, which defines a new filter; anything beyond that fails the
  // record. With 3 stored filters, number 4 gives position 3 (a new filter) and number 5 fails.
  if (position > filters.Size() || position > oldFilterLengths.Size()) return false;
  lastFilter = position;

  const bool newFilter = position == filters.Size();
  FilterRecord* stored;
  if (newFilter) {
    stored = NewRecord();
    filters.Push(stored);
    // A new filter without a length in its record starts from length 0.
    oldFilterLengths.Push(0);
  } else {
    stored = filters[position];
    // Reusing a stored filter raises its count, which the instance copies into R5 and global
    // offset 0x2C.
    stored->execCount++;
  }

  // Queue the instance: occupied slots move down over the empty ones, keeping their order.
  FilterRecord* instance = NewRecord();
  // Example: slots [A, null, B] become [A, B, null], and the new instance fills slot 2 instead of
  // growing the array.
  size_t used = 0;
  for (size_t i = 0; i < pendingFilters.Size(); i++)
    if (pendingFilters[i] != nullptr) pendingFilters[used++] = pendingFilters[i];
  for (size_t i = used; i < pendingFilters.Size(); i++) pendingFilters[i] = nullptr;
  if (used < pendingFilters.Size())
    pendingFilters[used] = instance;
  else
    pendingFilters.Push(instance);
  instance->execCount = stored->execCount;

  uint32_t start = ReadFilterNumber(reader);
  if (flags & kRecordStartPlus258) start += 258;
  // The start is relative to writePos and wraps in the window: writePos 0x3FFF00 with start 0x200
  // gives blockStart 0x100.
  instance->blockStart = (writePos + start) & kFilterWindowMask;
  instance->blockLength =
      (flags & kRecordHasLength) ? ReadFilterNumber(reader) : oldFilterLengths[position];
  oldFilterLengths[position] = instance->blockLength;
  // A block that starts at or beyond the oldest byte not yet written lies in the next lap of the window.
  instance->nextWindow = flushedPos != writePos && start >= ((flushedPos - writePos) & kFilterWindowMask);

  FilterProgram& program = instance->program;
  uint32_t* regs = program.initRegs;
  // Defaults: R3 is the global area, R4 the block length and R5 the exec count. A 7-bit mask then
  // overrides any of R0-R6, and R6 is replaced at execution time anyway.
  for (int i = 0; i < 7; i++) regs[i] = 0;
  regs[3] = GlobalAreaStart;
  regs[4] = instance->blockLength;
  regs[5] = instance->execCount;
  if (flags & kRecordHasRegisters) {
    uint32_t mask = reader.ReadBits(7);
    for (int i = 0; i < 7; i++)
      if (mask & (1u << i)) regs[i] = ReadFilterNumber(reader);
  }

  // Only a new filter carries bytecode. A code length of 0 or from 0x10000 up fails the record,
  // and the instance queued above is taken back out.
  if (newFilter) {
    uint32_t codeLength = ReadFilterNumber(reader);
    if (codeLength == 0 || codeLength >= 0x10000) {
      RemovePending(instance);
      return false;
    }
    GrowArray<byte> code(codeLength);
    for (uint32_t i = 0; i < codeLength; i++) code[i] = static_cast<byte>(reader.ReadBits(8));
    PrepareProgram(code.Data(), codeLength, stored->program);
  }

  // The instance points at the stored filter's commands instead of holding its own, so rewriting
  // commands[0] after a budget failure affects every later instance of that filter. Static data is
  // copied only while it is smaller than the global area.
  program.sharedCommands = stored->program.Commands();
  program.commandCount = stored->program.commandCount;
  const size_t staticSize = stored->program.staticData.Size();
  if (staticSize > 0 && staticSize < kGlobalAreaSize) {
    program.staticData.SetSize(staticSize);
    MemCopy(program.staticData.Data(), stored->program.staticData.Data(), staticSize);
  }

  // The fixed 0x40 bytes hold R0-R6 at 0x00-0x18, the block length at 0x1C and the exec count at
  // 0x2C. Offset 0x20 stays 0, and the written-size words are filled by ExecuteFilter. User data
  // follows at 0x40.
  program.globalData.SetSize(FixedGlobalSize);
  byte* global = program.globalData.Data();
  MemFill(global, 0, FixedGlobalSize);
  for (int i = 0; i < 7; i++) PutLe32(global + 4 * i, regs[i]);
  PutLe32(global + kGlobalBlockLength, instance->blockLength);
  PutLe32(global + kGlobalExecCount, instance->execCount);

  if (flags & kRecordHasUserData) {
    uint32_t userSize = ReadFilterNumber(reader);
    // A user data size from 0x10000 up fails the record and takes the queued instance back out.
    if (userSize >= 0x10000) {
      RemovePending(instance);
      return false;
    }
    if (program.globalData.Size() < FixedGlobalSize + userSize) program.globalData.SetSize(FixedGlobalSize + userSize);
    global = program.globalData.Data();
    for (uint32_t i = 0; i < userSize; i++) global[FixedGlobalSize + i] = static_cast<byte>(reader.ReadBits(8));
  }
  return true;
}

// The 64-bit written size is split in two; R6 receives only the low half.
void FilterSet::ExecuteFilter(FilterRecord& instance, int64_t writtenSize) {
  FilterProgram& program = instance.program;
  const uint32_t low = static_cast<uint32_t>(writtenSize);
  const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(writtenSize) >> 32);
  program.initRegs[6] = low;
  // Every instance has at least the fixed part of the global area.
  PutLe32(program.globalData.Data() + kGlobalWrittenLow, low);
  PutLe32(program.globalData.Data() + kGlobalWrittenHigh, high);
  vm.Execute(program);
}

// border is the next window byte to write, and pending is the count of bytes from it up to
// writePos, modulo the window. Instances are visited in queue order.
uint32_t FilterSet::FlushWindow(const byte* window, uint32_t flushedPos, uint32_t writePos, FilterOutput& out) {
  uint32_t border = flushedPos;
  uint32_t pending = (writePos - border) & kFilterWindowMask;
  for (size_t i = 0; i < pendingFilters.Size(); i++) {
    FilterRecord* record = pendingFilters[i];
    if (record == nullptr) continue;
    // A next-lap block is skipped once with its flag cleared, so a later flush can run it.
    if (record->nextWindow) {
      record->nextWindow = false;
      continue;
    }
    const uint32_t blockStart = record->blockStart;
    // Blocks that do not start inside [border, writePos) are left for a later flush.
    if (((blockStart - border) & kFilterWindowMask) >= pending) continue;

    // Unfiltered bytes before the block are written first so the output keeps window order.
    if (border != blockStart) {
      out.WriteArea(border, blockStart);
      border = blockStart;
      pending = (writePos - border) & kFilterWindowMask;
    }
    const uint32_t blockLength = record->blockLength;
    if (blockLength > pending) {
      // Not decoded completely yet: hold everything from its start back until a later flush.
      for (size_t j = i; j < pendingFilters.Size(); j++)
        if (pendingFilters[j] != nullptr) pendingFilters[j]->nextWindow = false;
      return border;
    }

    const uint32_t blockEnd = (blockStart + blockLength) & kFilterWindowMask;
    // blockEnd 0 means the block ends exactly at the window's end and is contiguous. Otherwise a
    // wrapped block is copied in two pieces: blockStart 0x3FFF00 with length 0x200 copies 0x100
    // bytes from the end, then 0x100 from the window's start.
    if (blockStart < blockEnd || blockEnd == 0) {
      vm.SetMemory(0, window + blockStart, blockLength);
    } else {
      const uint32_t first = kFilterWindowSize - blockStart;
      vm.SetMemory(0, window + blockStart, first);
      vm.SetMemory(first, window, blockEnd);
    }
    ExecuteFilter(*record, out.WrittenSize());
    // The output location is taken before the record is deleted.
    uint32_t outStart = record->program.filteredData;
    uint32_t outSize = record->program.filteredSize;
    DeleteRecord(record);
    pendingFilters[i] = nullptr;

    // Further filters declared for the same block, each on the previous one's output.
    while (i + 1 < pendingFilters.Size()) {
      FilterRecord* next = pendingFilters[i + 1];
      // A chained filter must be for the same start, expect exactly the previous output size, and
      // lie in this lap.
      if (next == nullptr || next->blockStart != blockStart || next->blockLength != outSize || next->nextWindow)
        break;
      // The previous output is moved to offset 0 as the next input; SetMemory uses MemMove, so the
      // two ranges may overlap.
      vm.SetMemory(0, vm.Memory() + outStart, outSize);
      ExecuteFilter(*next, out.WrittenSize());
      outStart = next->program.filteredData;
      outSize = next->program.filteredSize;
      DeleteRecord(next);
      pendingFilters[++i] = nullptr;
    }

    out.WriteFiltered(vm.Memory() + outStart, outSize);
    // The filtered block counts as the window range up to blockEnd, whatever its output size.
    border = blockEnd;
    pending = (writePos - border) & kFilterWindowMask;
  }
  // Whatever remains unfiltered up to writePos is written, and everything up to writePos counts as
  // flushed.
  out.WriteArea(border, writePos);
  return writePos;
}
