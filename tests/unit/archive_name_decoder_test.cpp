/*
 * Tests the two name decoders: NameDecoder::Decode, which rebuilds a wide name from the 8-bit name
 * field and the compact encoding that follows its zero byte, and DecodeUtf8. Outputs are prefilled
 * with 0x7777 so that any write beyond the given capacity shows up, and each result is read back
 * as a zero-terminated string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/name_decoder.h"

namespace {

typedef std::u16string W;

struct CompactCase {
  const char* what;
  std::string field;            // the 8-bit name field as read (may contain bytes after a zero)
  std::vector<uint8_t> encoded; // the bytes after the zero byte
  size_t capacity;
  W expected;
};

W Decode(const CompactCase& c) {
  // Four spare places past the capacity, all marked, catch an overrun.
  std::vector<WChar> out(c.capacity + 4, 0x7777);
  NameDecoder decoder;
  decoder.Decode(c.field.data(), c.field.size(), c.encoded.data(), c.encoded.size(), out.data(), c.capacity);
  // Nothing is written past the capacity.
  for (size_t i = c.capacity; i < out.size(); i++) EXPECT_EQ(out[i], 0x7777) << c.what;
  return W(out.data());
}

TEST(NameDecoderTest, CompactForm) {
  // As the cases show, the first encoded byte is the high byte, and each flag byte gives four
  // 2-bit operations from its top bits: 0 is a low byte alone, 1 a low byte under the high byte, 2
  // a full character with its low byte first, and 3 a run. A run's length is its operand & 0x7F
  // plus 2, copying field bytes at the same positions, and bit 7 adds a correction byte to each
  // under the high byte; for example 0x83 with 0x10 turns ABCDE into U+0451 to U+0455.
  const CompactCase cases[] = {
      {"high byte alone gives an empty name", "abc", {0x04}, 1024, u""},
      {"nothing encoded gives an empty name", "abc", {}, 1024, u""},
      {"four low bytes", "abcd", {0x00, 0x00, 'w', 'x', 0xE9, 0xFF}, 1024, W(u"wx\u00E9\u00FF")},
      {"high byte plus low byte", "ab", {0x04, 0x50, 0x10, 0x11}, 1024, W(u"\u0410\u0411")},
      {"full character", "ab", {0x00, 0x80, 0x3A, 0x26}, 1024, W(u"\u263A")},
      {"run copies the 8-bit name", "Hello", {0x04, 0xC0, 0x03}, 1024, W(u"Hello")},
      {"corrected run", "ABCDE", {0x04, 0xC0, 0x83, 0x10}, 1024, W(u"\u0451\u0452\u0453\u0454\u0455")},
      {"correction wraps within the low byte", "\xF8", {0x04, 0xC0, 0x80, 0x10}, 1024, W(u"\u0408\u0410")},
      {"run past the field reads zeros", "ab", {0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00}, 1024, W(u"")},
      // op0 'x', op3 run of 2 from positions 1..2 of "axbc" ("xb"), op1 0x31 with high 0x00.
      {"mixed group", "axbc", {0x00, 0x34, 'x', 0x00, 0x31}, 1024, W(u"xxb1")},
      {"a second flag byte after four operations", "abcde",
       {0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, 1024, W(u"abcde")},
      {"run stops at capacity - 1", "abcdefgh", {0x00, 0xC0, 0x05}, 4, W(u"abc")},
      {"single ops stop at capacity - 1", "", {0x00, 0x00, 'a', 'b', 'c', 'd'}, 3, W(u"ab")},
      {"missing operand ends the decoding", "ab", {0x00, 0x80, 0x41}, 1024, W(u"A")},
      {"flag byte without operands", "ab", {0x00, 0x00}, 1024, W(u"")},
  };
  for (const CompactCase& c : cases) EXPECT_EQ(Decode(c), c.expected) << c.what;
}

TEST(NameDecoderTest, ZeroCapacityWritesNothing) {
  WChar out[2] = {0x7777, 0x7777};
  const uint8_t encoded[] = {0x00, 0x00, 'a'};
  NameDecoder decoder;
  decoder.Decode("a", 1, encoded, sizeof(encoded), out, 0);
  EXPECT_EQ(out[0], 0x7777);
}

struct Utf8Case {
  const char* what;
  std::string text;
  size_t capacity;
  W expected;
};

// The capacity counts the terminator, and an invalid or cut-off sequence ends the name. A
// surrogate pair is written only if both halves and the terminator fit, so ab plus a pair needs 5
// places and a capacity of 4 keeps only ab.
TEST(NameDecoderTest, Utf8) {
  const Utf8Case cases[] = {
      {"ASCII", "dir/file.txt", 1023, u"dir/file.txt"},
      {"two and three byte forms", "Caf\xC3\xA9 \xE2\x82\xAC", 1023, u"Caf\u00E9 \u20AC"},
      {"four byte form gives a surrogate pair", "\xF0\x9F\x98\x80", 1023, W(u"\xD83D\xDE00")},
      {"stray continuation byte ends the name", "ab\x80" "cd", 1023, u"ab"},
      {"truncated sequence at the end", "ab\xE2\x82", 1023, u"ab"},
      {"malformed continuation", "ab\xC3\x41", 1023, u"ab"},
      {"invalid lead byte", "ab\xF8\x80\x80\x80\x80", 1023, u"ab"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80" "b", 1023, u"a"},
      {"overlong form accepted", "\xC1\x81", 1023, u"A"},
      {"pair does not fit the last place", "ab\xF0\x9F\x98\x80", 4, u"ab"},
      {"pair fits exactly", "a\xF0\x9F\x98\x80", 4, W(u"a\xD83D\xDE00")},
      {"capacity 1 holds only the terminator", "abc", 1, u""},
  };
  for (const Utf8Case& c : cases) {
    std::vector<WChar> out(c.capacity + 2, 0x7777);
    DecodeUtf8(c.text.c_str(), out.data(), c.capacity);
    EXPECT_EQ(W(out.data()), c.expected) << c.what;
    EXPECT_EQ(out[c.capacity], 0x7777) << c.what;
  }
}

TEST(NameDecoderTest, Utf8FullFieldKeepsOnePlaceForTheTerminator) {
  std::string text(1023, 'a');
  std::vector<WChar> out(1024, 0x7777);
  DecodeUtf8(text.c_str(), out.data(), 1023);
  EXPECT_EQ(W(out.data()).size(), 1022u);
  EXPECT_EQ(out[1023], 0x7777);
}

}  // namespace
