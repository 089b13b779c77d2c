// quvpack's filter side against the module's filter machine: every forward transform, cut into blocks with
// records by quvpack, comes back bit-exact through the module's record loader, write-out and filters; the
// machine programs written in the assembler do the same work as the built-in filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/filter_set.h"
#include "tools/quvpack/filter_encode.h"
#include "tools/quvpack/vmasm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Plays a filtered entry through the module's filter set the way the LZ decoder does: bytes enter the window
// in order, each record is read when the write position reaches its offset, and the window is written out
// whenever it fills up and at the end.
class Playback : public FilterOutput {
 public:
  Playback() : window_(kFilterWindowSize) {}

  Bytes Decode(const quvw::FilteredEntry& entry, bool solid = false) {
    if (!solid) {
      set.ClearFilters();
      writePos_ = flushedPos_ = 0;
    }
    out_.clear();
    written_ = 0;
    size_t next = 0;
    for (size_t i = 0; i <= entry.data.size(); i++) {
      while (next < entry.records.size() && entry.records[next].offset == i) {
        const Bytes& r = entry.records[next++].record;
        uint32_t length = (r[0] & 7) + 1, at = 1;
        if (length == 7) length = r[1] + 7, at = 2;
        else if (length == 8) length = r[1] * 256u + r[2], at = 3;
        EXPECT_EQ(at + length, r.size());
        EXPECT_TRUE(set.AddFilter(r[0], r.data() + at, length, writePos_, flushedPos_));
        for (size_t k = 0; k < set.pendingFilters.Size(); k++)
          if (set.pendingFilters[k] && set.pendingFilters[k]->nextWindow) nextLap++;
      }
      if (i == entry.data.size()) break;
      if (writePos_ != flushedPos_ && ((flushedPos_ - writePos_) & kFilterWindowMask) < 260)
        flushedPos_ = set.FlushWindow(window_.data(), flushedPos_, writePos_, *this);
      window_[writePos_] = entry.data[i];
      writePos_ = (writePos_ + 1) & kFilterWindowMask;
    }
    flushedPos_ = set.FlushWindow(window_.data(), flushedPos_, writePos_, *this);
    return out_;
  }

  void WriteArea(uint32_t start, uint32_t end) override {
    if (end < start) {
      out_.insert(out_.end(), window_.begin() + start, window_.end());
      written_ += kFilterWindowSize - start;
      start = 0;
    }
    out_.insert(out_.end(), window_.begin() + start, window_.begin() + end);
    written_ += end - start;
  }
  void WriteFiltered(const byte* data, uint32_t size) override {
    out_.insert(out_.end(), data, data + size);
    written_ += size;
  }
  int64_t WrittenSize() const override { return written_; }

  FilterSet set;
  int nextLap = 0;  // records read while a block lay in the window's next lap

 private:
  Bytes window_;
  Bytes out_;
  int64_t written_ = 0;
  uint32_t writePos_ = 0, flushedPos_ = 0;
};

uint32_t Lcg(uint32_t& x) { return x = x * 1103515245u + 12345u; }

// Code-like bytes: calls and jumps with near targets among random instruction bytes.
Bytes MachineCode(size_t n) {
  Bytes b(n);
  uint32_t x = 1;
  for (size_t i = 0; i < n;) {
    uint32_t r = Lcg(x) >> 16;
    if (r % 9 == 0 && i + 5 <= n) {
      b[i] = (r & 0x100) ? 0xE8 : 0xE9;
      int32_t target = static_cast<int32_t>(Lcg(x) >> 12) - 0x80000;
      std::memcpy(&b[i + 1], &target, 4);
      i += 5;
    } else {
      b[i++] = static_cast<uint8_t>(r);
    }
  }
  return b;
}

Bytes ReadSelf() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() > (3u << 20)) b.resize(3u << 20);
  return b;
}

// A 24-bit image, rows of `width` pixels: smooth gradients with some noise.
Bytes Image(uint32_t width, uint32_t rows) {
  Bytes b;
  uint32_t x = 5;
  for (uint32_t y = 0; y < rows; y++)
    for (uint32_t i = 0; i < width; i++) {
      b.push_back(static_cast<uint8_t>(i + y + (Lcg(x) >> 30)));
      b.push_back(static_cast<uint8_t>(2 * i - y));
      b.push_back(static_cast<uint8_t>(i * y / 7));
    }
  return b;
}

// 16-bit stereo samples: two tones.
Bytes Wave(size_t frames) {
  Bytes b;
  for (size_t i = 0; i < frames; i++) {
    int16_t l = static_cast<int16_t>(8000 * std::sin(i * 0.031));
    int16_t r = static_cast<int16_t>(6000 * std::sin(i * 0.047 + 1));
    for (int16_t s : {l, r}) {
      b.push_back(static_cast<uint8_t>(s));
      b.push_back(static_cast<uint8_t>(s >> 8));
    }
  }
  return b;
}

// Records of 12 bytes: a counter, a slowly changing value, a flag word.
Bytes Table(size_t rows) {
  Bytes b;
  for (uint32_t i = 0; i < rows; i++) {
    uint32_t fields[3] = {i, 1000 + i * 3 + (i % 7), (i / 100) & 3};
    for (uint32_t f : fields)
      for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(f >> (8 * k)));
  }
  return b;
}

Bytes Text(size_t n) {
  const std::string words[] = {"The ", "Quick ", "brown ", "Fox ", "jumps ", "over ", "THE ", "lazy ", "dog. ",
                               "\x02", "Zebra\n"};
  Bytes b;
  uint32_t x = 9;
  while (b.size() < n) {
    const std::string& w = words[(Lcg(x) >> 16) % 11];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Bundles of 16 bytes whose templates and opcode nibbles select branch fields to adjust.
Bytes Bundles(size_t count) {
  Bytes b(count * 16);
  uint32_t x = 3;
  for (auto& v : b) v = static_cast<uint8_t>(Lcg(x) >> 24);
  for (size_t i = 0; i < count; i++) {
    b[i * 16] = static_cast<uint8_t>(0x10 + (i % 16));
    uint8_t* nibble = &b[i * 16 + 15];  // opcode field of slot 2 sits in the top bits of byte 15
    *nibble = static_cast<uint8_t>((*nibble & 0x0F) | 0x50);
  }
  return b;
}

struct RoundTripCase {
  const char* rule;
  Bytes data;
};

TEST(HostFilterTest, EveryFilterRoundTripsThroughTheModule) {
  const RoundTripCase cases[] = {
      {"x86", MachineCode(600000)},     // more than one block: the filter is reused by number
      {"x86", ReadSelf()},
      {"x86jump", MachineCode(300000)},
      {"itanium", Bundles(30000)},
      {"delta:12", Table(30000)},
      {"rgb:192:0", Image(64, 900)},    // several blocks of whole rows
      {"rgb:30:2", Image(10, 7)},
      {"audio:4", Wave(70000)},
      {"caps", Text(200000)},
      {"x86", Bytes()},
      {"delta:3", Bytes{1, 2}},
  };
  for (const RoundTripCase& c : cases) {
    quvw::FilterRule rule = quvw::ParseFilterRule(c.rule);
    quvw::FilterStream stream;
    quvw::FilteredEntry entry = stream.Apply(rule, c.data.data(), c.data.size());
    if (!c.data.empty()) {
      EXPECT_FALSE(entry.records.empty()) << c.rule;
      EXPECT_NE(entry.data, c.data) << c.rule;  // the transform did something
    }
    Playback playback;
    Bytes back = playback.Decode(entry);
    ASSERT_EQ(back.size(), c.data.size()) << c.rule;
    EXPECT_TRUE(back == c.data) << c.rule;
  }
}

TEST(HostFilterTest, ChainsAndRecordsAheadOfTheirBlocksRoundTrip) {
  struct Case {
    const char* rule;
    Bytes data;
    bool nextLap;
  } cases[] = {
      {"x86+delta:4", MachineCode(700000), false},    // the module runs x86, then delta on its output
      {"delta:12+caps", Text(150000), false},
      {"rgb:192:0,lead=5", Image(64, 900), false},
      {"x86,lead=2097152", MachineCode(9u << 20), true},  // blocks beyond the oldest unwritten byte
      {"audio:4+delta:2,lead=300", Wave(80000), false},
  };
  for (const Case& c : cases) {
    quvw::FilterRule rule = quvw::ParseFilterRule(c.rule);
    quvw::FilterStream stream;
    quvw::FilteredEntry entry = stream.Apply(rule, c.data.data(), c.data.size());
    Playback playback;
    Bytes back = playback.Decode(entry);
    ASSERT_EQ(back.size(), c.data.size()) << c.rule;
    EXPECT_TRUE(back == c.data) << c.rule;
    if (c.nextLap) {
      EXPECT_GT(playback.nextLap, 0) << c.rule;
    }
  }
  for (const char* bad : {"caps+x86", "x86+", "x86,lead=99999999", "x86,lead=abc"})
    EXPECT_THROW(quvw::ParseFilterRule(bad), std::invalid_argument) << bad;
}

TEST(HostFilterTest, LaterSolidEntriesReuseStoredFiltersByNumber) {
  quvw::FilterStream stream;
  Playback playback;
  quvw::FilterRule x86 = quvw::ParseFilterRule("x86");
  quvw::FilterRule delta = quvw::ParseFilterRule("delta:12");
  const Bytes code = MachineCode(100000), table = Table(5000);
  const std::pair<const quvw::FilterRule*, const Bytes*> entries[] = {
      {&x86, &code}, {&delta, &table}, {&x86, &code}, {&delta, &table}};
  size_t recordBytes[4];
  for (int i = 0; i < 4; i++) {
    quvw::FilteredEntry e = stream.Apply(*entries[i].first, entries[i].second->data(), entries[i].second->size());
    recordBytes[i] = 0;
    for (auto& r : e.records) recordBytes[i] += r.record.size();
    EXPECT_TRUE(playback.Decode(e, i > 0) == *entries[i].second) << i;
  }
  // The later entries name the stored filters instead of carrying bytecode again.
  EXPECT_LT(recordBytes[2], 16u);
  EXPECT_LT(recordBytes[3], 16u);
  EXPECT_GT(recordBytes[0], 53u);
  EXPECT_EQ(playback.set.filters.Size(), 2u);
}

// Runs a program on a copy of `block` as an instance would, returning the output range.
Bytes RunProgram(FilterVm& vm, const Bytes& code, const Bytes& block, uint32_t r0, uint32_t fileOffset) {
  FilterProgram program;
  PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
  program.initRegs[0] = r0;
  program.initRegs[3] = GlobalAreaStart;
  program.initRegs[4] = static_cast<uint32_t>(block.size());
  program.initRegs[6] = fileOffset;
  program.globalData.SetSize(FixedGlobalSize);
  std::memset(program.globalData.Data(), 0, FixedGlobalSize);
  const uint32_t n = static_cast<uint32_t>(block.size());
  std::memcpy(program.globalData.Data() + kGlobalBlockLength, &n, 4);
  vm.SetMemory(0, block.data(), n);
  vm.Execute(program);
  return Bytes(vm.Memory() + program.filteredData, vm.Memory() + program.filteredData + program.filteredSize);
}

// The assembler sources beside quvpack's own, found from this file's path in the checkout.
std::string ToolDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("tests/unit/")) + "tools/quvpack/";
}

std::string ReadSource(const std::string& name) {
  std::ifstream in(ToolDir() + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HostFilterTest, MachineProgramsAgreeWithTheBuiltInFilters) {
  FilterVm vm;
  vm.Allocate();
  quvw::VmProgram x86 = quvw::AssembleVm(ReadSource("vmasm_x86.asm"));
  quvw::VmProgram delta = quvw::AssembleVm(ReadSource("vmasm_delta.asm"));
  ASSERT_EQ(x86.transform, "x86");
  ASSERT_EQ(delta.transform, "delta:4");

  Bytes block = MachineCode(0x3C000 - 16);
  quvw::EncodeX86(block.data(), block.size(), 0x12345, false);
  Bytes native = RunProgram(vm, quvw::StandardFilterCode(quvw::kX86Call), block, 0, 0x12345);
  Bytes program = RunProgram(vm, x86.code, block, 0, 0x12345);
  EXPECT_TRUE(native == program);
  EXPECT_NE(native, block);

  Bytes table = Table(9000);
  table.resize(0x1DFFC);
  Bytes encoded = quvw::EncodeDelta(table.data(), table.size(), 4);
  native = RunProgram(vm, quvw::StandardFilterCode(quvw::kByteDelta), encoded, 4, 0);
  program = RunProgram(vm, delta.code, encoded, 4, 0);
  EXPECT_TRUE(native == program);
  EXPECT_TRUE(program == table);
}

TEST(HostFilterTest, MachineProgramsRoundTripAsFilters) {
  const std::string dir = ToolDir();
  const std::pair<std::string, Bytes> cases[] = {
      {"vm:" + dir + "vmasm_x86.asm", ReadSelf()},
      {"vm:" + dir + "vmasm_delta.asm", Table(40000)},
  };
  for (const auto& c : cases) {
    quvw::FilterRule rule = quvw::ParseFilterRule(c.first);
    quvw::FilterStream stream;
    quvw::FilteredEntry entry = stream.Apply(rule, c.second.data(), c.second.size());
    Playback playback;
    EXPECT_TRUE(playback.Decode(entry) == c.second) << c.first;
  }
}

TEST(HostFilterTest, AssemblerEncodesOperandsAndRejectsMistakes) {
  quvw::VmProgram p = quvw::AssembleVm(
      "start: mov.b [r1+3], 200\n"
      "  movzx r2, [0x3C040]   ; user data\n"
      "  call sub\n"
      "  jmp start\n"
      "sub: push r3\n"
      "  pop [r1-4]\n"
      "  ret\n"
      ".static 1 2 0xff\n");
  FilterProgram program;
  PrepareProgram(p.code.data(), static_cast<uint32_t>(p.code.size()), program);
  ASSERT_GE(program.commandCount, 8);
  EXPECT_EQ(program.staticData.Size(), 3u);
  const FilterCommand* c = program.commands.Data();
  EXPECT_EQ(c[0].opcode, OpMov);
  EXPECT_TRUE(c[0].byteMode);
  EXPECT_EQ(c[0].op1.kind, Mem);
  EXPECT_EQ(c[0].op1.value, 1u);
  EXPECT_EQ(c[0].op1.base, 3u);
  EXPECT_EQ(c[0].op2.value, 200u);
  EXPECT_EQ(c[1].op2.kind, Mem);
  EXPECT_EQ(c[1].op2.value, kNoRegister);
  EXPECT_EQ(c[1].op2.base, 0x3C040u);
  EXPECT_EQ(c[2].opcode, OpCall);
  EXPECT_EQ(c[2].op1.value, 4u);
  EXPECT_EQ(c[3].op1.value, 0u);
  EXPECT_EQ(c[5].op1.base, 0xFFFFFFFCu);

  for (const char* bad : {"frob r1", "mov r1", "jmp nowhere", "mov.b r1, 300", "push.b r1", "a: nop\na: nop",
                          "mov r8, 1", "mov [r1, 2"}) {
    EXPECT_THROW(quvw::AssembleVm(bad), std::invalid_argument) << bad;
  }
  for (const char* bad : {"rgb:31:0", "rgb:30:3", "delta:0", "delta", "lzma", "audio:x"})
    EXPECT_THROW(quvw::ParseFilterRule(bad), std::invalid_argument) << bad;
}

}  // namespace
