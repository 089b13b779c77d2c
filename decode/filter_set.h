// The decoder's filters: stored filters defined by the stream, the instances queued for window ranges, the
// parsing of filter records, and the write-out of a window range through the filters that cover it.
#pragma once

#include "decode/filter_program.h"
#include "decode/filter_vm.h"
#include "platform/base.h"
#include "platform/grow_array.h"

enum : uint32_t {
  kFilterWindowSize = 0x400000,
  kFilterWindowMask = 0x3FFFFF,
};

// A stored filter (in `filters`) or an instance of one (in `pendingFilters`).
struct FilterRecord {
  uint32_t blockStart = 0;   // window position where the block begins
  uint32_t blockLength = 0;
  uint32_t execCount = 0;    // stored filter: reuses so far; instance: the value when it was created
  bool nextWindow = false;   // the block lies in the next lap of the window
  FilterProgram program;
};

// What the write-out needs from the window's owner.
class FilterOutput {
 public:
  // Writes the window range [start, end) (wrapping when end < start), clipped to the entry size, and counts
  // the whole range as written.
  virtual void WriteArea(uint32_t start, uint32_t end) = 0;
  // Writes a filter's output unclipped and counts it as written.
  virtual void WriteFiltered(const byte* data, uint32_t size) = 0;
  // Bytes counted as written for the current entry.
  virtual int64_t WrittenSize() const = 0;

 protected:
  ~FilterOutput() = default;
};

class FilterSet {
 public:
  FilterSet() = default;
  ~FilterSet() { ClearFilters(); }
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // Deletes all stored filters and pending instances.
  void ClearFilters();
  // Parses a record (its flag byte and `length` bytes) and queues an instance. writePos and flushedPos place
  // the block in the window. False ends the entry's decoding.
  bool AddFilter(uint32_t flags, const byte* bytes, uint32_t length, uint32_t writePos, uint32_t flushedPos);
  // A record coded as bytes in a PPM block: `next` yields each decoded byte, or -1 when the model fails,
  // which fails the record.
  template <typename NextByte>
  bool ReadFilterPpm(NextByte&& next, uint32_t writePos, uint32_t flushedPos) {
    int32_t flags = next();
    if (flags < 0) return false;
    uint32_t length = (static_cast<uint32_t>(flags) & 7) + 1;
    if (length == 7) {
      int32_t b = next();
      if (b < 0) return false;
      length = static_cast<uint32_t>(b) + 7;
    } else if (length == 8) {
      int32_t high = next();
      if (high < 0) return false;
      int32_t low = next();
      if (low < 0) return false;
      length = static_cast<uint32_t>(high) * 256 + static_cast<uint32_t>(low);
    }
    GrowArray<byte> bytes(length);
    for (uint32_t i = 0; i < length; i++) {
      int32_t b = next();
      if (b < 0) return false;
      bytes[i] = static_cast<byte>(b);
    }
    return AddFilter(static_cast<uint32_t>(flags), bytes.Data(), length, writePos, flushedPos);
  }
  // Writes the window from flushedPos up to writePos, running every complete filtered block in between; a
  // block that is not complete yet holds back the data from its start. Returns the new flushedPos.
  uint32_t FlushWindow(const byte* window, uint32_t flushedPos, uint32_t writePos, FilterOutput& out);
  // Runs one instance on the machine; the entry's written size becomes R6 and global data 0x24/0x28.
  void ExecuteFilter(FilterRecord& instance, int64_t writtenSize);

  bool HasPending() const { return pendingFilters.Size() > 0; }

  FilterVm vm;
  GrowArray<FilterRecord*> filters;
  GrowArray<FilterRecord*> pendingFilters;  // null slots are empty
  GrowArray<uint32_t> oldFilterLengths;
  uint32_t lastFilter = 0;

 private:
  void RemovePending(FilterRecord* instance);
};
