// Filter records, stored filters and instances, and the filtered write-out of the window.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/filter_set.h"
#include "tests/unit/decode_filter_fixture.h"

namespace {

using filter_test::BitWriter;
using filter_test::ForgeCode;
using Bytes = std::vector<uint8_t>;

// The parts of a record; the flag bits follow from what is present.
struct Record {
  int number = -1;  // -1: no filter number (the last filter is used)
  uint32_t start = 0;
  bool plus258 = false;
  int64_t length = -1;  // -1: the filter's last length
  std::vector<std::pair<int, uint32_t>> regs;
  Bytes code;  // bytecode of a new filter
  bool hasUser = false;
  Bytes user;

  uint32_t Flags() const {
    return (number >= 0 ? 0x80 : 0) | (plus258 ? 0x40 : 0) | (length >= 0 ? 0x20 : 0) | (regs.empty() ? 0 : 0x10) |
           (hasUser ? 0x08 : 0);
  }
  Bytes Encode() const {
    BitWriter w;
    if (number >= 0) w.PutNumber(static_cast<uint32_t>(number));
    w.PutNumber(start);
    if (length >= 0) w.PutNumber(static_cast<uint32_t>(length));
    if (!regs.empty()) {
      uint32_t mask = 0;
      for (auto& r : regs) mask |= 1u << r.first;
      w.Put(mask, 7);
      for (int i = 0; i < 7; i++)
        for (auto& r : regs)
          if (r.first == i) w.PutNumber(r.second);
    }
    if (!code.empty()) {
      w.PutNumber(static_cast<uint32_t>(code.size()));
      w.PutBytes(code);
    }
    if (hasUser) {
      w.PutNumber(static_cast<uint32_t>(user.size()));
      w.PutBytes(user);
    }
    return w.bytes;
  }
};

Bytes DeltaCode() {
  Bytes code(29, 0x33);
  EXPECT_TRUE(ForgeCode(code, 0x0E06077Du));
  return code;
}

// Bytecode: writes R5, R6, R0 and the first user-data word to memory offsets 0, 4, 8 and 12; the output is
// the block as the fixed global area describes it.
Bytes ProbeCode() {
  BitWriter w;
  w.Put(0, 1);  // no static data
  auto movToMem = [&](uint32_t offset) {
    w.Put(0, 4);   // mov
    w.Put(0, 1);   // 32-bit
    w.Put(0b0111, 4);
    w.PutNumber(offset);
  };
  const uint32_t sources[3] = {5, 6, 0};
  for (int i = 0; i < 3; i++) {
    movToMem(4 * i);
    w.Put(0b1000 | sources[i], 4);
  }
  movToMem(12);
  w.Put(0b0111, 4);
  w.PutNumber(GlobalAreaStart + FixedGlobalSize);
  // Pad with a jump past the end so trailing bits decode as nothing that runs.
  w.Put(8 + 24, 6);
  w.Put(0, 2);
  w.PutNumber(1000);
  Bytes code(1, 0);
  code.insert(code.end(), w.bytes.begin(), w.bytes.end());
  for (size_t i = 1; i < code.size(); i++) code[0] ^= code[i];
  return code;
}

uint32_t Le32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class FilterSetTest : public ::testing::Test, public FilterOutput {
 protected:
  FilterSetTest() : window(kFilterWindowSize) {
    for (size_t i = 0; i < window.size(); i++) window[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  void WriteArea(uint32_t start, uint32_t end) override {
    if (end < start) {
      written.insert(written.end(), window.begin() + start, window.end());
      start = 0;
    }
    written.insert(written.end(), window.begin() + start, window.begin() + end);
    writtenSize += (end - start) & kFilterWindowMask;
  }
  void WriteFiltered(const byte* data, uint32_t size) override {
    written.insert(written.end(), data, data + size);
    writtenSize += size;
  }
  int64_t WrittenSize() const override { return writtenSize; }

  bool Add(const Record& r, uint32_t writePos, uint32_t flushedPos) {
    Bytes bytes = r.Encode();
    return set.AddFilter(r.Flags(), bytes.data(), static_cast<uint32_t>(bytes.size()), writePos, flushedPos);
  }
  uint32_t Flush(uint32_t flushedPos, uint32_t writePos) {
    return set.FlushWindow(window.data(), flushedPos, writePos, *this);
  }
  Bytes Window(uint32_t start, uint32_t end) { return Bytes(window.begin() + start, window.begin() + end); }
  static Bytes Undelta(Bytes b) {
    uint8_t prev = 0;
    for (uint8_t& x : b) x = prev = static_cast<uint8_t>(prev - x);
    return b;
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  Bytes window;
  Bytes written;
  int64_t writtenSize = 0;
  FilterSet set;
};

TEST_F(FilterSetTest, IncompleteBlockIsHeldBackThenWrittenFiltered) {
  Record delta;
  delta.number = 0;
  delta.start = 10;
  delta.length = 20;
  delta.regs = {{0, 1}};  // one channel
  delta.code = DeltaCode();
  ASSERT_TRUE(Add(delta, 0, 0));
  EXPECT_EQ(Flush(0, 25), 10u);  // bytes 10-24 wait for the rest of the block
  EXPECT_EQ(written, Window(0, 10));
  EXPECT_EQ(Flush(10, 40), 40u);
  EXPECT_EQ(written, Cat({Window(0, 10), Undelta(Window(10, 30)), Window(30, 40)}));
  EXPECT_EQ(set.pendingFilters[0], nullptr);
}

TEST_F(FilterSetTest, BlockAcrossTheWindowEndIsJoinedBeforeFiltering) {
  Record delta;
  delta.number = 0;
  delta.start = 16;
  delta.length = 32;
  delta.regs = {{0, 1}};
  delta.code = DeltaCode();
  const uint32_t writePos = kFilterWindowSize - 32;
  ASSERT_TRUE(Add(delta, writePos, writePos));
  EXPECT_EQ(Flush(writePos, 40), 40u);
  EXPECT_EQ(written, Cat({Window(writePos, writePos + 16),
                          Undelta(Cat({Window(kFilterWindowSize - 16, kFilterWindowSize), Window(0, 16)})),
                          Window(16, 40)}));
}

TEST_F(FilterSetTest, ChainedFiltersOnOneBlockWriteOnlyTheLastOutput) {
  Record first;
  first.number = 0;
  first.start = 0;
  first.length = 64;
  first.regs = {{0, 1}};
  first.code = DeltaCode();
  ASSERT_TRUE(Add(first, 0, 0));
  Record second = first;  // a new stored filter on the first one's output (delta keeps the length)
  second.number = 2;
  ASSERT_TRUE(Add(second, 0, 0));
  EXPECT_EQ(Flush(0, 64), 64u);
  EXPECT_EQ(written, Undelta(Undelta(Window(0, 64))));
}

TEST_F(FilterSetTest, BlockInTheNextLapWaitsForTheFollowingFlush) {
  // 100 bytes of the window are free: the unwritten data runs from 200 around to 100. A block 150 bytes
  // ahead starts at 250, inside old data that must be written unfiltered first.
  Record delta;
  delta.number = 0;
  delta.start = 150;
  delta.length = 16;
  delta.regs = {{0, 1}};
  delta.code = DeltaCode();
  ASSERT_TRUE(Add(delta, 100, 200));
  ASSERT_TRUE(set.pendingFilters[0]->nextWindow);
  EXPECT_EQ(Flush(200, 180), 180u);
  EXPECT_EQ(written, Cat({Window(200, kFilterWindowSize), Window(0, 180)}));
  written.clear();
  EXPECT_EQ(Flush(180, 300), 300u);
  EXPECT_EQ(written, Cat({Window(180, 250), Undelta(Window(250, 266)), Window(266, 300)}));
}

TEST_F(FilterSetTest, ReuseByNumberCarriesCountsRegistersAndUserData) {
  Record define;
  define.number = 0;
  define.start = 0;
  define.length = 32;
  define.code = ProbeCode();
  ASSERT_TRUE(Add(define, 0, 0));
  writtenSize = 0x123456789LL;  // the entry's output so far: R6 gets its low half
  EXPECT_EQ(Flush(0, 32), 32u);
  ASSERT_EQ(written.size(), 32u);
  EXPECT_EQ(Le32(written, 0), 0u);            // R5: first use
  EXPECT_EQ(Le32(written, 4), 0x23456789u);   // R6
  EXPECT_EQ(Le32(written, 8), 0u);            // R0 default

  // Reuse filter 1 (position 0) without a length (the last one, 32), with R0 and user data.
  Record reuse;
  reuse.number = 1;
  reuse.start = 8;
  reuse.plus258 = true;
  reuse.regs = {{0, 0xABCDEF}};
  reuse.hasUser = true;
  reuse.user = {0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_TRUE(Add(reuse, 40, 40));
  EXPECT_EQ(set.pendingFilters[0]->blockStart, 40u + 8 + 258);
  EXPECT_EQ(set.pendingFilters[0]->blockLength, 32u);
  // And once more without a number: the last filter again.
  Record again;
  again.start = 400;
  again.length = 16;
  ASSERT_TRUE(Add(again, 40, 40));
  EXPECT_EQ(set.filters.Size(), 1u);
  EXPECT_EQ(set.filters[0]->execCount, 2u);

  written.clear();
  writtenSize = 0;
  EXPECT_EQ(Flush(40, 500), 500u);
  ASSERT_EQ(written.size(), 460u);
  const size_t first = 8 + 258;  // offset of the reused block in this flush's output
  EXPECT_EQ(Le32(written, first + 0), 1u);
  EXPECT_EQ(Le32(written, first + 4), static_cast<uint32_t>(first));
  EXPECT_EQ(Le32(written, first + 8), 0xABCDEFu);
  EXPECT_EQ(Le32(written, first + 12), 0x44332211u);
  const size_t second = 400;
  EXPECT_EQ(Le32(written, second + 0), 2u);
  EXPECT_EQ(Le32(written, second + 8), 0u);
  // The second instance has no user data of its own: the machine's memory still holds the first one's.
  EXPECT_EQ(Le32(written, second + 12), 0x44332211u);
}

TEST_F(FilterSetTest, BadRecordsFailAndLeaveNothingToRun) {
  Record unknown;
  unknown.number = 2;  // position 1 with no stored filter
  EXPECT_FALSE(Add(unknown, 0, 0));

  Record noCode;
  noCode.number = 0;
  noCode.length = 8;
  EXPECT_FALSE(Add(noCode, 0, 0));  // a new filter needs bytecode: length 0 fails
  for (size_t i = 0; i < set.pendingFilters.Size(); i++) EXPECT_EQ(set.pendingFilters[i], nullptr);

  Record hugeUser;
  hugeUser.number = 0;
  hugeUser.length = 8;
  hugeUser.code = DeltaCode();
  hugeUser.hasUser = true;
  hugeUser.user.assign(0x10000, 0);
  EXPECT_FALSE(Add(hugeUser, 0, 0));
  for (size_t i = 0; i < set.pendingFilters.Size(); i++) EXPECT_EQ(set.pendingFilters[i], nullptr);
  EXPECT_EQ(Flush(0, 16), 16u);
  EXPECT_EQ(written, Window(0, 16));
}

TEST_F(FilterSetTest, WrongCheckByteLeavesTheBlockAndNumberZeroClearsEverything) {
  Record broken;
  broken.number = 0;
  broken.length = 16;
  broken.regs = {{0, 1}};
  broken.code = DeltaCode();
  broken.code[0] ^= 0xFF;
  ASSERT_TRUE(Add(broken, 0, 0));
  EXPECT_EQ(Flush(0, 16), 16u);
  EXPECT_EQ(written, Window(0, 16));

  Record pending = broken;
  pending.code = DeltaCode();
  pending.number = 2;
  ASSERT_TRUE(Add(pending, 16, 16));
  EXPECT_EQ(set.filters.Size(), 2u);
  Record restart = pending;
  restart.number = 0;
  restart.start = 100;
  ASSERT_TRUE(Add(restart, 16, 16));
  EXPECT_EQ(set.filters.Size(), 1u);
  written.clear();
  EXPECT_EQ(Flush(16, 132), 132u);
  EXPECT_EQ(written, Cat({Window(16, 116), Undelta(Window(116, 132))}));
}

}  // namespace
