// Bit input, Huffman tables and the LZ decoder, on hand-built bit streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decode/bit_reader.h"
#include "decode/huff_table.h"
#include "decode/lz_decoder.h"
#include "archive/data_pipe.h"
#include "tests/unit/decode_lz_reference.h"
#include "tests/unit/decode_lz_stream.h"

// The decoder's private state that the white-box cases look at and set.
class LzDecoderPeer {
 public:
  explicit LzDecoderPeer(LzDecoder& decoder) : d_(decoder) {}
  int32_t& ReadTop() { return d_.readTop; }
  int32_t ReadBorder() const { return d_.readBorder; }
  BitReader& Input() { return d_.input; }
  bool RefillInput() { return d_.RefillInput(); }
  int32_t LowDistRepeat() const { return d_.lowDistRepeat; }
  bool TablesRead() const { return d_.tablesRead; }

 private:
  LzDecoder& d_;
};

namespace {

using lztest::Bytes;
using lztest::StreamWriter;

// ---- BitReader ----------------------------------------------------------------------------------------------

TEST(BitReaderTest, PeekSkipAlignAndFields) {
  BitReader r;
  const byte data[] = {0xA5, 0x3C, 0xF0, 0x0F};
  r.Load(data, sizeof(data));
  EXPECT_EQ(r.PeekBits16(), 0xA53Cu);  // two whole bytes, big-endian
  r.SkipBits(0);
  EXPECT_EQ(r.bytePos, 0);
  EXPECT_EQ(r.bitPos, 0);
  r.AlignToByte();  // already aligned
  EXPECT_EQ(r.bytePos, 0);
  r.SkipBits(3);
  // The low five bits of 0xA5, all of 0x3C, the top three bits of 0xF0.
  EXPECT_EQ(r.PeekBits16(), ((0x05u << 11) | (0x3Cu << 3) | 0x7u));
  EXPECT_EQ(r.ReadBits(5), 0x05u);
  EXPECT_EQ(r.ReadBits(9), 0x3Cu << 1 | 1u);
  EXPECT_EQ(r.bytePos, 2);
  EXPECT_EQ(r.bitPos, 1);
  r.AlignToByte();
  EXPECT_EQ(r.bytePos, 3);
  EXPECT_EQ(r.bitPos, 0);
  EXPECT_EQ(r.ReadBits(16), 0x0F00u);  // past the loaded bytes: the zero-filled buffer
}

TEST(BitReaderTest, PositionsFarPastTheBufferReadZeros) {
  BitReader r;
  r.bytePos = BitReader::kLoadLimit + 1;
  EXPECT_EQ(r.PeekBits16(), 0u);
  r.bytePos = -5;
  EXPECT_EQ(r.PeekBits16(), 0u);
}

// ---- BitBuffer ----------------------------------------------------------------------------------------------

// Fields of every width from every bit position, against the byte-wise reader, with refills both when the
// word is nearly empty and when it is nearly full. Both forms of the buffer run on any host.
template <typename Buffer>
void ExpectTheBitsOfTheReader() {
  std::mt19937 rng(17);
  std::vector<byte> data(4096 + 64, 0);
  for (size_t i = 0; i < 4096; i++) data[i] = static_cast<byte>(rng());
  for (uint32_t start = 0; start < 8; start++) {
    BitReader r;
    r.Load(data.data(), 4096);
    r.SkipBits(start);
    Buffer in;
    in.Start(data.data(), start);
    ASSERT_GE(in.count, Buffer::kRefillBits - 7);
    while (r.bytePos < 4000) {
      if (rng() % 2 == 0 || in.count < 16) in.Refill();
      ASSERT_GE(in.count, 16u);
      const uint32_t n = 1 + rng() % 16;
      ASSERT_EQ(in.Bits(n), r.PeekBits16() >> (16 - n))
          << Buffer::kWordBits << " bits, start " << start << " at " << r.bytePos;
      ASSERT_EQ(in.Top(n), r.PeekBits16() >> (16 - n));
      in.Drop(n);
      r.SkipBits(n);
      ASSERT_EQ(in.BitOffset(data.data()), static_cast<uint32_t>(r.bytePos * 8 + r.bitPos));
      ASSERT_LE(data.data() + r.bytePos, in.Next()) << "Next() lies at or after the byte of the next bit";
    }
    EXPECT_EQ(in.Top(0), 0u);
  }
}

TEST(BitBufferTest, ReadsTheBitsOfTheReader) {
  ExpectTheBitsOfTheReader<BitBufferOf<8>>();
  ExpectTheBitsOfTheReader<BitBufferOf<4>>();
}

// ---- HuffTable ----------------------------------------------------------------------------------------------

// The decoding rule, step by step, without the lookup table: (symbol << 4) | length.
uint32_t RuleDecode(const HuffCode& t, uint32_t peek) {
  uint32_t v = peek & 0xFFFE;
  uint32_t k = 1;
  while (k < 15 && v >= t.limits[k]) k++;
  uint32_t index = t.firstIndex[k] + ((v - t.limits[k - 1]) >> (16 - k));
  if (index >= t.symbolCount) index = 0;
  return t.symbols[index] << 4 | k;
}

// Every symbol gets an entry of its own (a value and extra bits), so that an entry of the wrong symbol, or
// a code length added to the wrong field, shows.
uint32_t TestEntry(uint32_t symbol) { return SymbolEntry(symbol * 3 + 1, symbol % 15); }

// (symbol << 4) | length from the entry of a table without extra bits.
uint32_t SymbolAndLength(uint32_t entry) { return (entry >> kEntryValueShift) << 4 | (entry & kEntryTotalMask); }

template <uint32_t kBits>
void ExpectTheRuleOnEveryInput(const std::vector<byte>& lengths, const char* what) {
  HuffTable<HuffCode::kMaxSymbols, kBits> t(TestEntry);
  t.Build(lengths.data(), static_cast<uint32_t>(lengths.size()));
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    const uint32_t rule = RuleDecode(t, peek);
    const uint32_t want = TestEntry(rule >> 4) + (rule & 15);
    ASSERT_EQ(t.Decode(peek), want) << what << " with " << kBits << " lookup bits at " << peek;
    // The same from the top of a bit word, with other bits below the look-ahead.
    using Word = BitBuffer::Word;
    const Word word = static_cast<Word>(peek) << (BitBuffer::kWordBits - 16) | (Word{0x5A5A5A5A} & 0xFFFF);
    ASSERT_EQ(t.DecodeTop(word), want) << what << " from a word, " << kBits << " lookup bits at " << peek;
  }
}

TEST(HuffTableTest, LookupAgreesWithTheRuleOnEveryInput) {
  std::mt19937 rng(7);
  struct Case {
    const char* what;
    std::vector<byte> lengths;
  };
  std::vector<Case> cases;
  cases.push_back({"all zero", std::vector<byte>(20, 0)});
  cases.push_back({"one symbol of length 1", {0, 0, 1, 0}});
  cases.push_back({"complete, mixed lengths", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}});
  cases.push_back({"over-subscribed", {1, 1, 1, 2, 2, 3}});
  cases.push_back({"over-subscribed at the lookup length", {8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}});
  cases.push_back({"high bits of lengths ignored", {0x21, 0x32, 0x43, 0x13}});
  {
    std::vector<byte> l(299);
    for (auto& x : l) x = static_cast<byte>(rng() % 16);  // mostly over-subscribed, codes of every length
    cases.push_back({"random, main alphabet", l});
    std::vector<byte> sparse(60, 0);
    for (int i = 0; i < 5; i++) sparse[rng() % 60] = static_cast<byte>(11 + rng() % 5);
    cases.push_back({"only long codes", sparse});
    // A complete code with lengths on both sides of the lookup bits: 2 of 2 bits, 4 of 4, ... 2 of 15.
    std::vector<byte> spread;
    for (byte k = 2; k <= 14; k += 2)
      for (int i = 0; i < 2; i++) spread.push_back(k);
    spread.push_back(15);
    spread.push_back(15);
    cases.push_back({"lengths on both sides of the lookup bits", spread});
  }
  for (const Case& c : cases) {
    ExpectTheRuleOnEveryInput<8>(c.lengths, c.what);
    ExpectTheRuleOnEveryInput<11>(c.lengths, c.what);
  }
}

// Values lowered by the code: the value field plus the first `total` bits of input (code and extra bits) give
// the symbol's value plus its extra bits, from the lookup table and from the rule for long codes alike.
template <uint32_t kBits>
void ExpectValuesWithTheirExtraBits(const std::vector<byte>& lengths, const char* what) {
  constexpr uint32_t kMask = 0x7FFFFF;
  // One extra bit for odd symbols: code and extra bits stay within the 16 bits of the look-ahead.
  auto entryOf = [](uint32_t symbol) { return SymbolEntry(symbol * 3 + 1, symbol % 2); };
  HuffTable<HuffCode::kMaxSymbols, kBits, kMask> t(+entryOf);
  t.Build(lengths.data(), static_cast<uint32_t>(lengths.size()));
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    const uint32_t rule = RuleDecode(t, peek);
    const uint32_t symbol = rule >> 4, extra = symbol % 2, total = (rule & 15) + extra;
    const uint32_t entry = t.Decode(peek);
    ASSERT_EQ(entry & kEntryTotalMask, total) << what << " at " << peek;
    const uint32_t extraBits = (peek >> (16 - total)) & ((1u << extra) - 1);
    ASSERT_EQ(((entry >> kEntryValueShift) + (peek >> (16 - total))) & kMask, symbol * 3 + 1 + extraBits)
        << what << " with " << kBits << " lookup bits at " << peek;
  }
}

TEST(HuffTableTest, ValuesLoweredByTheCodeGiveValueAndExtraBits) {
  std::mt19937 rng(9);
  std::vector<byte> random(299);
  for (auto& x : random) x = static_cast<byte>(rng() % 16);
  const std::vector<std::pair<const char*, std::vector<byte>>> cases = {
      {"complete, mixed lengths", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
      {"random, main alphabet", random},
      {"all zero", std::vector<byte>(20, 0)},
  };
  for (const auto& c : cases) {
    ExpectValuesWithTheirExtraBits<8>(c.second, c.first);
    ExpectValuesWithTheirExtraBits<11>(c.second, c.first);
  }
}

TEST(HuffTableTest, EdgeCasesOfTheRule) {
  HuffTable<17, 8> t;
  byte zeros[17] = {};
  t.Build(zeros, 17);
  EXPECT_EQ(SymbolAndLength(t.Decode(0x1234)), 0u << 4 | 15u) << "no codes: symbol 0, 15 bits";

  byte one[5] = {0, 0, 0, 1, 0};
  t.Build(one, 5);
  EXPECT_EQ(SymbolAndLength(t.Decode(0x0000)), 3u << 4 | 1u);
  EXPECT_EQ(SymbolAndLength(t.Decode(0x7FFF)), 3u << 4 | 1u);
  // A leading 1 bit has no code: length 15, and the index lands on the zeroed slot after the coded
  // symbol (symbol 0) or, further out, at or beyond symbolCount (symbols[0], which is 3 here).
  EXPECT_EQ(SymbolAndLength(t.Decode(0x8000)), 0u << 4 | 15u);
  EXPECT_EQ(SymbolAndLength(t.Decode(0xFFFF)), 3u << 4 | 15u);

  // Rebuilding for a smaller alphabet clears the symbols of the earlier build.
  byte big[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  t.Build(big, 8);
  byte two[4] = {2, 0, 0, 2};
  t.Build(two, 4);
  EXPECT_EQ(SymbolAndLength(t.Decode(0x0000)), 0u << 4 | 2u);
  EXPECT_EQ(SymbolAndLength(t.Decode(0x4000)), 3u << 4 | 2u);
  EXPECT_EQ(SymbolAndLength(t.Decode(0x8000)), 0u << 4 | 15u);  // symbols[2], 2 in the earlier build

  // Cleared, a table decodes as one that was never built: symbol 0 with 15 bits everywhere.
  t.Clear();
  for (uint32_t peek : {0x0000u, 0x4000u, 0xFFFFu}) EXPECT_EQ(SymbolAndLength(t.Decode(peek)), 0u << 4 | 15u) << peek;
}

// ---- LzDecoder ----------------------------------------------------------------------------------------------

class LzDecoderTest : public ::testing::Test {
 protected:
  // Decodes one entry from memory into `out` (the declared size defaults to the expected size).
  Bytes Decode(const Bytes& stream, int64_t destSize, uint32_t method = 29, bool solid = false) {
    pipe.Reset();
    pipe.SetMemoryInput(stream.data(), stream.size());
    GrowArray<byte> out;
    pipe.SetMemoryOutput(&out, 0xFFFFFFFFu);
    decoder.SetDestSize(destSize);
    decoder.DecodeEntry(method, solid);
    consumed = stream.size() - pipe.PackedLeft();
    return Bytes(out.Data(), out.Data() + out.Size());
  }
  static Bytes DecodeFresh(const Bytes& stream, int64_t destSize) {
    DataPipe freshPipe;
    LzDecoder fresh(&freshPipe, &freshPipe);
    freshPipe.SetMemoryInput(stream.data(), stream.size());
    GrowArray<byte> out;
    freshPipe.SetMemoryOutput(&out, 0xFFFFFFFFu);
    fresh.SetDestSize(destSize);
    fresh.DecodeEntry(29, false);
    return Bytes(out.Data(), out.Data() + out.Size());
  }
  Bytes Decode(StreamWriter& w, bool solid = false) {
    size_t before = expectedStart;
    expectedStart = w.out.size();
    Bytes stream = w.TakeStream();
    return Decode(stream, static_cast<int64_t>(w.out.size() - before), 29, solid);
  }

  DataPipe pipe;
  LzDecoder decoder{&pipe, &pipe};
  LzDecoderPeer peer{decoder};
  size_t consumed = 0;
  size_t expectedStart = 0;
};

// One entry written by the stream writer decodes to exactly the bytes the writer meant.
#define EXPECT_DECODES(w)                                   \
  do {                                                      \
    size_t start = expectedStart;                           \
    Bytes got = Decode(w);                                  \
    Bytes want(w.out.begin() + start, w.out.end());         \
    ASSERT_EQ(got.size(), want.size());                     \
    EXPECT_TRUE(got == want);                               \
  } while (0)

TEST_F(LzDecoderTest, EverySymbolClass) {
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  w.Last();  // before any match: nothing
  w.Literals({'a', 'b', 'c', 'd', 'e'});
  w.Match(5, 1);        // a run of the previous byte
  w.Match(4, 3);        // overlapping copy
  w.Match(40, 10);      // distance slots with direct extra bits
  w.Short(7);           // short distances, length 2
  w.Short(256);
  w.Repeat(1, 9);       // the previous distance before the newest
  w.Repeat(0, 2);
  w.Repeat(3, 30);
  w.Last();             // repeats the last match
  w.Match(255 + 3, 40); // the longest length slot with all extra bits
  for (int i = 0; i < 300; i++) w.Literal(static_cast<uint8_t>(i * 31));
  w.Match(20, 200);     // a long distance: high bits and the low-distance table
  w.EndEntry();
  EXPECT_DECODES(w);
}

TEST_F(LzDecoderTest, LongDistancesLengthenNewMatchesOnly) {
  // Distances either side of 8192 and 262144. The writer codes the adjusted lengths; a decoder that
  // lengthened at the wrong threshold, or lengthened repeats, would shift every later byte.
  std::mt19937 rng(3);
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  for (int i = 0; i < 300000; i++) w.Literal(static_cast<uint8_t>(rng()));
  for (uint32_t d : {8191u, 8192u, 262143u, 262144u}) {
    w.Match(10, d);
    w.Repeat(0, 10);  // same distance through the repeat symbol: no adjustment
    w.Literal('x');
  }
  w.EndEntry();
  EXPECT_DECODES(w);
}

TEST_F(LzDecoderTest, LowDistanceRepeatCoversTheNextFifteen) {
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  for (int i = 0; i < 5000; i++) w.Literal(static_cast<uint8_t>(i ^ (i >> 8)));
  w.Match(6, 1005);        // distance - 1 = 1004: low bits 12 from the low-distance table
  w.Match(6, 2013, true);  // symbol 16: the same low bits, and the next 15 long distances take them unasked
  w.Match(6, 3005);
  w.Match(6, 4013);
  w.Match(6, 20);          // a distance with direct extra bits does not use up the repeat
  w.Match(6, 1805);
  w.EndEntry();
  EXPECT_DECODES(w);
  EXPECT_EQ(peer.LowDistRepeat(), 12);
}

TEST_F(LzDecoderTest, TablesWithRunCodesDeltaCodingAndNewTablesInsideAnEntry) {
  std::vector<int> a = lztest::FlatLengths();
  // Vary the lengths so the delta to the previous block matters: unused literals and a long run.
  for (int i = 128; i < 256; i++) a[i] = 0;
  for (int i = 0; i < 64; i++) a[i] = 8;
  StreamWriter w;
  w.Tables(a, false, true);
  w.Literals({'h', 'e', 'l', 'l', 'o'});
  w.Match(7, 5);
  w.NewTablesFollow();
  std::vector<int> b = lztest::FlatLengths();
  for (int i = 0; i < 299; i++) b[i] = 9;
  b[200] = 4;
  w.Tables(b, true, false);  // delta-coded against the block before
  w.Literal(200);
  w.Match(12, 3);
  w.NewTablesFollow();
  w.Tables(lztest::FlatLengths(), false, true);  // a block without a delta base
  w.Literals({1, 2, 3});
  w.EndEntry();
  EXPECT_DECODES(w);
}

TEST_F(LzDecoderTest, EmptyEntryAndUnknownMethod) {
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  w.EndEntry();
  Bytes stream = w.TakeStream();
  EXPECT_TRUE(Decode(stream, 0).empty());
  EXPECT_EQ(consumed, stream.size());

  for (uint32_t method : {0u, 20u, 30u, 37u}) {
    EXPECT_TRUE(Decode(stream, 100, method).empty()) << method;
    EXPECT_EQ(consumed, 0u) << "method " << method << " reads nothing";
  }
}

TEST_F(LzDecoderTest, SolidEntriesKeepHistoryAndTables) {
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  w.Literals({'s', 'o', 'l', 'i', 'd', '!'});
  w.EndEntry(false);  // the next entry keeps these tables
  EXPECT_DECODES(w);

  // No table block; matches reach into the previous entry, repeats use its distances.
  w.Match(6, 6);
  w.Repeat(0, 3);
  w.EndEntry(true);
  {
    size_t start = expectedStart;
    Bytes got = Decode(w, true);
    EXPECT_EQ(got, Bytes(w.out.begin() + start, w.out.end()));
  }

  // The next one brings new tables, as announced.
  w.Tables(lztest::FlatLengths(), true);
  w.Match(4, 12);
  w.EndEntry();
  {
    size_t start = expectedStart;
    Bytes got = Decode(w, true);
    EXPECT_EQ(got, Bytes(w.out.begin() + start, w.out.end()));
  }

  // A non-solid entry starts over at window position 0: a match reaching before its first byte copies
  // what the window holds there, zeros, since nothing was written that far.
  StreamWriter fresh;
  fresh.Tables(lztest::FlatLengths());
  fresh.Literal('z');
  fresh.Match(4, 3);
  fresh.EndEntry();
  expectedStart = 0;
  Bytes got = Decode(fresh);
  EXPECT_EQ(got, Bytes({'z', 0, 0, 'z', 0}));
}

TEST_F(LzDecoderTest, WindowWrapAndMatchesAcrossItsEnd) {
  // More than two laps of the 4 MiB window: flushes before each wrap, matches whose source and destination
  // cross the window end, the flush that falls due in the second lap, and matches from a whole window back.
  std::mt19937 rng(11);
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  for (int i = 0; i < 1000; i++) w.Literal(static_cast<uint8_t>(rng()));
  for (uint32_t lap = 1; lap <= 2; lap++) {
    while (w.out.size() < lap * LzDecoder::kWindowSize - 3000) {
      w.Match(200 + static_cast<int>(rng() % 55), 1 + rng() % 900);
      w.Literal(static_cast<uint8_t>(rng()));
    }
    while (w.out.size() < lap * LzDecoder::kWindowSize + 5000) {
      w.Match(3 + static_cast<int>(rng() % 250), 1 + rng() % 300);
      w.Short(1 + rng() % 256);
    }
    w.Match(100, LzDecoder::kWindowSize - 7);
    w.Match(50, LzDecoder::kWindowSize);
  }
  w.EndEntry();
  EXPECT_DECODES(w);
}

TEST_F(LzDecoderTest, DenseStreamFlushesInEveryLap) {
  // Symbol 258 with a 1-bit code: a few KiB of input make 10 MiB of output, so laps of the window pass
  // without the input running low. Every flush must still come when the window fills up.
  std::vector<int> lengths = lztest::FlatLengths();
  for (int i = 0; i < 299; i++) lengths[i] = 10;
  lengths[258] = 1;
  StreamWriter w;
  w.Tables(lengths);
  w.Literals({1, 2, 3});
  w.Match(257, 3);
  while (w.out.size() < (10u << 20)) {
    w.Last();
    if (w.out.size() % 4099 == 0) w.Literal(9);
  }
  w.EndEntry();
  EXPECT_DECODES(w);
}

TEST_F(LzDecoderTest, SameOutputAsThePlainDecodingStepsOnDamagedStreams) {
  // The table lookup, the word copies and the skipped per-symbol checks must not change any output, also
  // where a damaged stream drives the decoder into over-subscribed tables, zero distances and reads past
  // the data. A plain step-by-step rendering of the decoding is the yardstick.
  std::mt19937 rng(21);
  StreamWriter w;
  w.Tables(lztest::FlatLengths(), false, true);
  while (w.out.size() < 600000) {
    switch (rng() % 6) {
      case 0: w.Match(5 + static_cast<int>(rng() % 253), 1 + rng() % 300000); break;
      case 1: w.Short(1 + rng() % 256); break;
      case 2: w.Repeat(static_cast<int>(rng() % 4), 2 + static_cast<int>(rng() % 200)); break;
      case 3: w.Last(); break;
      default: w.Literal(static_cast<uint8_t>(rng() % 64)); break;
    }
  }
  w.EndEntry();
  const Bytes good = w.TakeStream();
  for (int round = 0; round < 60; round++) {
    Bytes bad = good;
    for (int flips = 1 + round % 3; flips > 0; flips--) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (round % 10 == 9) bad.resize(rng() % bad.size());
    const int64_t declared = round % 4 == 0 ? 1000 : 1 << 22;
    bool outside = false;
    const Bytes want = lzref::Decode(bad, declared, &outside);
    if (outside) continue;  // PPM blocks and filter records are not part of the rendering
    // A fresh decoder each time: a truncated stream reads a little past its data, where the input buffer
    // holds whatever an earlier stream left (zeros in a fresh one, as in the rendering).
    const Bytes got = DecodeFresh(bad, declared);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    ASSERT_TRUE(got == want) << "round " << round;
  }
  EXPECT_TRUE(lzref::Decode(good, 600000 + 300) == DecodeFresh(good, 600000 + 300));
}

TEST_F(LzDecoderTest, StreamsEndingJustAfterTheInputMoves) {
  // The first refill takes 32768 bytes; the one near their end moves the unread bytes to the front and finds
  // only a few more, fewer than the refill margin. Decoding goes on from the moved bytes and stops where the
  // position passes the valid data, as in the plain rendering.
  std::mt19937 rng(29);
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  while (w.bits.bytes.size() < 40000) {
    if (rng() % 3) {
      w.Literal(static_cast<uint8_t>(rng()));
    } else {
      w.Match(5 + static_cast<int>(rng() % 30), 1 + rng() % 20000);
    }
  }
  w.EndEntry();
  const Bytes whole = w.TakeStream();
  for (size_t cut = 32768; cut <= 32768 + 40; cut++) {
    const Bytes stream(whole.begin(), whole.begin() + cut);
    const Bytes want = lzref::Decode(stream, 1 << 22);
    const Bytes got = DecodeFresh(stream, 1 << 22);
    ASSERT_EQ(got.size(), want.size()) << "cut at " << cut;
    ASSERT_TRUE(got == want) << "cut at " << cut;
  }
}

TEST_F(LzDecoderTest, OutputIsClippedToTheDeclaredSize) {
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  for (int i = 0; i < 100; i++) w.Literal(static_cast<uint8_t>(i));
  w.EndEntry();
  Bytes stream = w.TakeStream();
  Bytes got = Decode(stream, 37);
  EXPECT_EQ(got, Bytes(w.out.begin(), w.out.begin() + 37));
  EXPECT_EQ(decoder.WrittenSize(), 100);  // counted in full
}

TEST_F(LzDecoderTest, DecodingStopsAtTheFirstFlushBeyondTheDeclaredSize) {
  // 6 MiB of literals declared as 1 MiB: the flush before the window wraps passes the size and decoding
  // ends there, without reading the rest of the stream.
  std::mt19937 rng(9);
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  while (w.out.size() < (6u << 20)) w.Literal(static_cast<uint8_t>(rng()));
  w.EndEntry();
  Bytes stream = w.TakeStream();
  Bytes got = Decode(stream, 1 << 20);
  EXPECT_TRUE(got == Bytes(w.out.begin(), w.out.begin() + (1 << 20)));
  EXPECT_GT(decoder.WrittenSize(), 1 << 20);
  EXPECT_LT(decoder.WrittenSize(), 5 << 20);
  EXPECT_LT(consumed, stream.size() * 3 / 4);
}

// Hand-built table blocks that an encoder would not produce.
TEST_F(LzDecoderTest, MalformedTableBlocks) {
  struct Case {
    const char* what;
    int firstPreSymbol;  // the first code-length symbol
  } cases[] = {
      {"repeat of the previous length at position 0 (short form)", 16},
      {"repeat of the previous length at position 0 (long form)", 17},
  };
  for (const Case& c : cases) {
    lztest::BitWriter b;
    b.Put(0, 2);
    for (int i = 0; i < 20; i++) b.Put(5, 4);
    lztest::Code pre(std::vector<int>(20, 5));
    pre.Write(b, c.firstPreSymbol);
    b.Put(7, 7);
    for (int i = 0; i < 404; i++) pre.Write(b, 9);
    for (int i = 0; i < 40; i++) b.Put(0x55, 8);
    EXPECT_TRUE(Decode(b.bytes, 1000).empty()) << c.what << ": the table block is refused, nothing is written";
    EXPECT_FALSE(peer.TablesRead()) << c.what;
  }
}

TEST_F(LzDecoderTest, OverSubscribedTablesDecodeByTheRule) {
  // A main table where every literal has length 1 (far over-subscribed): lengths 1 give limits[1] = 0xFFFF,
  // so every 1-bit code decodes to symbols[firstIndex[1] + bit] = 0 or 1; 256 has no code and stops nothing,
  // so the stream ends when the input runs out. The bits 0,1,1,0 give bytes 0,1,1,0.
  std::vector<int> lengths(404, 0);
  for (int i = 0; i < 256; i++) lengths[i] = 1;
  StreamWriter w;
  w.Tables(lengths);
  w.bits.Put(0b0110, 4);
  Bytes stream = w.TakeStream();
  Bytes got = Decode(stream, 4);
  EXPECT_EQ(got, Bytes({0, 1, 1, 0}));
}

TEST_F(LzDecoderTest, DamagedStreamsEndEarlyWithinTheirBuffers) {
  std::mt19937 rng(5);
  StreamWriter w;
  w.Tables(lztest::FlatLengths());
  for (int i = 0; i < 20000; i++) {
    if (rng() % 3) {
      w.Literal(static_cast<uint8_t>(rng() % 40));
    } else {
      w.Match(3 + static_cast<int>(rng() % 100), 1 + rng() % 5000);
    }
  }
  w.EndEntry();
  Bytes good = w.TakeStream();
  const int64_t size = static_cast<int64_t>(w.out.size());
  // Truncations and bit flips: whatever comes out is never more than declared, and a truncated stream
  // gives a prefix of the right output.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{60}, good.size() / 2, good.size() - 1}) {
    Bytes got = Decode(Bytes(good.begin(), good.begin() + cut), size);
    ASSERT_LE(got.size(), w.out.size());
    if (cut > 60) {
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + got.size() / 2, w.out.begin())) << cut;
    }
  }
  for (int i = 0; i < 200; i++) {
    Bytes bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    EXPECT_LE(Decode(bad, size).size(), w.out.size());
  }
  Bytes noise(100000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  EXPECT_LE(Decode(noise, 1 << 22).size(), size_t{1} << 22);
}

// ---- Input refill ---------------------------------------------------------------------------------------------

TEST_F(LzDecoderTest, RefillMovesUnreadBytesOnlyPastTheMiddle) {
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
  struct Case {
    int32_t pos;
    bool moves;
  } cases[] = {{16384, false}, {16385, true}};
  for (const Case& c : cases) {
    pipe.Reset();
    pipe.SetMemoryInput(data.data(), data.size());
    peer.ReadTop() = 0;
    peer.Input().bytePos = 0;
    ASSERT_TRUE(peer.RefillInput());
    ASSERT_EQ(peer.ReadTop(), 32768);
    peer.Input().bytePos = c.pos;
    peer.ReadTop() = 20000;  // pretend only 20000 bytes were valid, so there is room to append
    pipe.SetMemoryInput(data.data() + 50000, 50000);
    ASSERT_TRUE(peer.RefillInput());
    if (c.moves) {
      EXPECT_EQ(peer.Input().bytePos, 0);
      EXPECT_EQ(peer.ReadTop(), 20000 - c.pos + (32768 - (20000 - c.pos)) / 16 * 16);
      EXPECT_EQ(peer.Input().buffer[0], data[c.pos]);
    } else {
      EXPECT_EQ(peer.Input().bytePos, c.pos);
      EXPECT_EQ(peer.ReadTop(), 20000 + (32768 - 20000) / 16 * 16);
      EXPECT_EQ(peer.Input().buffer[20000], data[50000]);
    }
    EXPECT_EQ(peer.ReadBorder(), peer.ReadTop() - 30);
  }
  // Past the valid data: refused, even though the pipe has more.
  peer.Input().bytePos = peer.ReadTop() + 1;
  const uint64_t left = pipe.PackedLeft();
  EXPECT_FALSE(peer.RefillInput());
  EXPECT_EQ(pipe.PackedLeft(), left);
}

}  // namespace
