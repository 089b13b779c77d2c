// The shared helpers: CRC-32, formatting, strings, code pages, GrowArray and TextList.
#include <gtest/gtest.h>

#include <string>

#include "platform/base.h"
#include "platform/crc32.h"
#include "platform/fs.h"
#include "platform/grow_array.h"

namespace {

// ---- CRC-32 --------------------------------------------------------------------------------------------------

TEST(Crc32Test, StandardCheckValueAndContinuation) {
  // The digits 1 to 9 give the standard CRC-32 check value; empty input gives 0 because the
  // 0xFFFFFFFF start value is inverted back on exit.
  const char* digits = "123456789";
  EXPECT_EQ(Crc32(digits, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(Crc32("a", 1), 0xE8B7BE43u);
  // A running value continues across calls: the update neither inverts on entry nor on exit.
  uint32_t running = UpdateCrc32(0xFFFFFFFFu, digits, 4);
  // The second call takes the raw state left by the first (4 bytes, then the other 5), so the
  // caller applies the final inversion itself with ~ before comparing.
  running = UpdateCrc32(running, digits + 4, 5);
  EXPECT_EQ(~running, 0xCBF43926u);
}

TEST(Crc32Test, EveryByteValueCountsWhereItStands) {
  // Each byte value 0 to 255 appears once, at its own position, so the result depends on every
  // table entry.
  byte data[256];
  for (int i = 0; i < 256; i++) data[i] = static_cast<byte>(i);
  uint32_t whole = Crc32(data, sizeof(data));
  EXPECT_EQ(whole, 0x29058C73u);
  // Flipping one bit of one byte must change the checksum.
  data[200] ^= 0x01;
  EXPECT_NE(Crc32(data, sizeof(data)), whole);
}

TEST(Crc32Test, WideStepsAgreeWithTheBitwiseDefinitionAtEveryLengthAndOffset) {
  static byte data[70000];
  uint32_t x = 7;
  // A linear congruential sequence fills the buffer; bits 23 to 30 of each state become a byte, so
  // the data is reproducible on every run.
  for (byte& b : data) b = static_cast<byte>((x = x * 1103515245u + 12345u) >> 23);
  // Starting offsets 0 to 4 shift the data against word alignment, so the wide steps meet every
  // misaligned head and tail.
  for (size_t offset = 0; offset < 5; offset++) {
    // Lengths step by 7 up to 301 (0, 7, ..., 294, 301), covering each short remainder, then by
    // 9973 (10274, 20247, ...) up to the end of the 70000-byte buffer.
    for (size_t length = 0; offset + length <= sizeof(data); length += length < 300 ? 7 : 9973) {
      uint32_t reference = 0xFFFFFFFFu;
      for (size_t i = 0; i < length; i++) {
        reference ^= data[offset + i];
        // This is the one-bit-at-a-time reflected CRC with polynomial 0xEDB88320; the reference is
        // left uninverted to match UpdateCrc32's raw state.
        for (int bit = 0; bit < 8; bit++) reference = (reference & 1) ? (reference >> 1) ^ 0xEDB88320u : reference >> 1;
      }
      // ASSERT stops at the first mismatch, and the message gives the offset and length that
      // failed.
      ASSERT_EQ(UpdateCrc32(0xFFFFFFFFu, data + offset, length), reference) << offset << "+" << length;
    }
  }
}

// ---- FormatText ----------------------------------------------------------------------------------------------

std::string Format(const char* format, ...) {
  char out[kMessageSize];
  va_list args;
  va_start(args, format);
  // The output is bounded by sizeof(out), so at most kMessageSize - 1 characters plus a terminator
  // are returned.
  FormatTextV(out, sizeof(out), format, args);
  va_end(args);
  return out;
}

int FormatInto(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Returns the number of characters actually written, so callers can test truncation.
  int written = FormatTextV(out, size, format, args);
  va_end(args);
  return written;
}

TEST(FormatTextTest, ConversionsFlagsAndWidths) {
  EXPECT_EQ(Format("%s|%5s|%-5s|", "a", "b", "c"), "a|    b|c    |");
  EXPECT_EQ(Format("%d %i %u", -5, 7, 4000000000u), "-5 7 4000000000");
  // The most negative 32-bit value must print without overflowing when it is negated.
  EXPECT_EQ(Format("%d", static_cast<int32_t>(0x80000000u)), "-2147483648");
  EXPECT_EQ(Format("%x %X %08x %#x", 255, 255, 0xBEEF, 255), "ff FF 0000beef 0xff");
  // With the 0 flag, the sign counts toward the width: -42 at width 5 becomes "-0042".
  EXPECT_EQ(Format("%5d|%-5d|%05d|%05u", 42, 42, -42, 42u), "   42|42   |-0042|00042");
  EXPECT_EQ(Format("%lu %ld %lx", static_cast<uint32_t>(7), static_cast<int32_t>(-7), static_cast<uint32_t>(0xAB)),
            "7 -7 ab");
  EXPECT_EQ(Format("%c%c%3c", 'o', 'k', '!'), "ok  !");
  // %% gives a percent sign, and an unknown conversion such as %q prints its letter.
  EXPECT_EQ(Format("100%% %q"), "100% q");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  // Precision cuts a string to that many characters but pads a number with zeros to that many
  // digits.
  EXPECT_EQ(Format("%.2s|%.3d", "abcdef", 7), "ab|007");
  EXPECT_EQ(Format("%I64u %llx", static_cast<uint64_t>(5000000000ULL), static_cast<uint64_t>(0x123456789ULL)),
            "5000000000 123456789");
  // %ls and %S both take UTF-16 strings and print them as 8-bit text.
  EXPECT_EQ(Format("%ls|%S", u"wide", u"form"), "wide|form");
  EXPECT_EQ(Format("%08x", 0xCBF43926u), "cbf43926");
}

TEST(FormatTextTest, OutputIsBoundedAndTerminated) {
  std::string longText(3000, 'x');
  // The array is 16 bytes longer than kMessageSize and filled with 'Z', so any write past the
  // limit would show.
  char out[kMessageSize + 16];
  MemFill(out, 'Z', sizeof(out));
  // FormatText is given no size, yet it stops at kMessageSize - 1 characters and returns that
  // count.
  int n = FormatText(out, "%s%s", longText.c_str(), "tail");
  EXPECT_EQ(n, static_cast<int>(kMessageSize) - 1);
  EXPECT_EQ(out[kMessageSize - 1], 0);
  EXPECT_EQ(out[kMessageSize], 'Z');  // nothing written past the limit

  // Padding is cut at the same limit as text.
  EXPECT_EQ(Format("%-2000d|", 1).size(), static_cast<size_t>(kMessageSize) - 1);
  char small[8];
  // An 8-byte buffer holds 7 characters and a terminator, and the return value is 7, not the 10
  // the text would need.
  EXPECT_EQ(FormatInto(small, sizeof(small), "%s", "abcdefghij"), 7);
  EXPECT_STREQ(small, "abcdefg");
  // A width of 10 is also cut, to 7 spaces.
  EXPECT_EQ(FormatInto(small, sizeof(small), "%10d", 5), 7);
  EXPECT_STREQ(small, "       ");
}

// ---- Strings ---------------------------------------------------------------------------------------------------

TEST(StringTest, CopiesAreBoundedAndComparisonsAnswerEqualOrDifferent) {
  char buffer[8];
  MemFill(buffer, 'Z', sizeof(buffer));
  // A bound of 5 gives 4 characters and a terminator; byte 5 keeps its 'Z'.
  StrCopyBounded(buffer, "abcdefghijk", 5);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], 'Z');

  MemFill(buffer, 'Z', sizeof(buffer));
  StrCopyN(buffer, "abcdef", 3);  // the bound reached: no terminator added
  EXPECT_EQ(std::string(buffer, 4), "abcZ");
  // Unlike strncpy, the rest of the bound is not zero-filled: byte 3 keeps the 'Z' left by the
  // earlier call.
  StrCopyN(buffer, "ab", 6);  // stops after the terminator
  EXPECT_EQ(std::string(buffer, 4), std::string("ab\0Z", 4));

  char text[16] = "x";
  // StrCopy returns a pointer to the terminator it wrote, so a caller can append there directly.
  EXPECT_EQ(StrCopy(text, "abc"), text + 3);
  StrCat(text, "de");
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(StrCmp("abc", "abc"), 0);
  // Both orders give -1. Only zero versus nonzero carries meaning, so callers must not rely on the
  // sign.
  EXPECT_EQ(StrCmp("abc", "abd"), -1);
  EXPECT_EQ(StrCmp("abd", "abc"), -1);
  EXPECT_EQ(StrCmpN("abcX", "abcY", 3), 0);
  EXPECT_EQ(StrCmpN("ab", "ab", 10), 0);
  // Only the first 2 bytes are compared, and they match.
  EXPECT_EQ(MemCompare("abc", "abd", 2), 0);
  EXPECT_EQ(MemCompare("abd", "abc", 3), -1);
  EXPECT_EQ(StrChr("a\\b\\c", '\\') - "a\\b\\c", 1);
  const char* path = "a\\b\\c";
  EXPECT_EQ(StrRChr(path, '\\'), path + 3);
  EXPECT_EQ(StrPBrk(path, "/\\"), path + 1);
  EXPECT_EQ(StrPBrk(path, "xyz"), nullptr);
  // Parsing stops at the first non-digit, and leading zeros are fine. A minus sign is not a digit,
  // so "-1" gives 0.
  EXPECT_EQ(StrToNum("0042x"), 42u);
  EXPECT_EQ(StrToNum("-1"), 0u);
  EXPECT_EQ(WStrToNum(u"17;"), 17u);
}

TEST(StringTest, MoveHandlesOverlapBothWays) {
  char text[] = "0123456789";
  // The destination lies after the source here, so the bytes must be copied from the end; "01234"
  // lands at index 2 and gives "0101234789".
  MemMove(text + 2, text, 5);
  EXPECT_STREQ(text, "0101234789");
  char other[] = "0123456789";
  // The destination lies before the source here, so a forward copy is needed.
  MemMove(other, other + 3, 5);
  EXPECT_STREQ(other, "3456756789");
}

TEST(StringTest, WideHelpers) {
  WChar buffer[6];
  // A bound of 6 units leaves 5 characters and a terminator.
  WStrCopyBounded(buffer, u"abcdefgh", 6);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  WChar text[16];
  WStrCopy(text, u"a;b");
  WStrCat(text, u";c");
  EXPECT_EQ(WStrLen(text), 5u);
  EXPECT_EQ(WStrChr(text, ';'), text + 1);
  EXPECT_EQ(WStrRChr(text, ';'), text + 3);
  EXPECT_EQ(WStrPBrk(text, u"bc"), text + 2);
  EXPECT_EQ(WStrChr(text, 'x'), nullptr);
}

// ---- Code pages ----------------------------------------------------------------------------------------------

TEST(CodePageTest, AnsiCharactersMapToTheirUnicodeValues) {
  struct Case {
    byte ansi;
    WChar wide;
  };
  // Bytes 0x80 to 0x9F map to scattered code points under code page 1252, for example 0x80 to the
  // euro sign 0x20AC. Bytes from 0xA0 up equal their Unicode values.
  const Case cases[] = {{'A', u'A'}, {0x80, 0x20AC}, {0x8A, 0x0160}, {0x9F, 0x0178},
                        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (const Case& c : cases) {
    char ansi[2] = {static_cast<char>(c.ansi), 0};
    WChar wide[2];
    ASSERT_TRUE(AnsiToWide(ansi, wide, 2)) << int(c.ansi);
    EXPECT_EQ(wide[0], c.wide) << int(c.ansi);
    EXPECT_EQ(wide[1], 0);
    char back[4];
    ASSERT_TRUE(WideToAnsi(wide, back, sizeof(back)));
    EXPECT_EQ(static_cast<byte>(back[0]), c.ansi);
  }
}

TEST(CodePageTest, EveryAnsiByteSurvivesTheRoundTrip) {
  char all[256];
  // Byte 0 is left out because it ends the string; 255 bytes plus the terminator fill exactly 256.
  for (int i = 1; i < 256; i++) all[i - 1] = static_cast<char>(i);
  all[255] = 0;
  WChar wide[256];
  ASSERT_TRUE(AnsiToWide(all, wide, 256));
  char back[256];
  ASSERT_TRUE(WideToAnsi(wide, back, 256));
  EXPECT_EQ(std::string(back), std::string(all));
}

TEST(CodePageTest, TooSmallOutputFailsWithAnEmptyResult) {
  WChar wide[4];
  // On failure the output is still usable: its first unit is set to zero.
  EXPECT_FALSE(AnsiToWide("abcd", wide, 4));  // the terminator needs a fifth unit
  EXPECT_EQ(wide[0], 0);
  EXPECT_TRUE(AnsiToWide("abc", wide, 4));
  char ansi[3];
  // Three characters need 4 bytes with the terminator, so a 3-byte buffer fails.
  EXPECT_FALSE(WideToAnsi(u"abc", ansi, 3));
  EXPECT_EQ(ansi[0], 0);
}

TEST(CodePageTest, CharactersOutsideTheAnsiCodePageAreReplaced) {
  char out[8];
  // A character with no 1252 form becomes '?', and the conversion still reports success.
  ASSERT_TRUE(WideToAnsi(u"a\u0416b", out, sizeof(out)));  // Cyrillic Zhe has no form in 1252
  EXPECT_STREQ(out, "a?b");
}

TEST(CodePageTest, Utf16BytesAreLittleEndianAndStopAfterTheZeroUnit) {
  byte bytes[10];
  MemFill(bytes, 0xEE, sizeof(bytes));
  // 'A' becomes 41 00 and the euro sign becomes AC 20, followed by the 00 00 terminator. Writing
  // stops there, so byte 6 keeps 0xEE.
  WideToBytes(u"A\u20AC", bytes, sizeof(bytes));
  const byte expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE};
  EXPECT_EQ(MemCompare(bytes, expected, sizeof(expected)), 0);
  // Only 4 bytes are written; bytes 4 and 6 keep what the earlier call left.
  WideToBytes(u"ABCDEFGH", bytes, 4);  // bounded by the byte count
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(bytes[4], 0x00);  // left from before
  EXPECT_EQ(bytes[6], 0xEE);

  WChar wide[8];
  // Reading stops at the zero unit, so the trailing 0xEE is ignored.
  BytesToWide(expected, sizeof(expected), wide, 8);
  EXPECT_EQ(std::u16string(wide), u"A\u20AC");
  const byte unterminated[] = {0x41, 0x00, 0x42, 0x00, 0x43, 0x00};
  // Six bytes with no zero unit still give 3 characters and an added terminator.
  BytesToWide(unterminated, sizeof(unterminated), wide, 8);
  EXPECT_EQ(std::u16string(wide), u"ABC");
  BytesToWide(unterminated, sizeof(unterminated), wide, 2);  // a full output is still terminated
  EXPECT_EQ(std::u16string(wide), u"A");
}

TEST(CodePageTest, OemAndAnsiConvertBothWaysInPlace) {
  // Code page 437 bytes and their code page 1252 equivalents.
  const char oem[] = "\x81\x82\x9C\xA4\xE1 ok";
  const char ansi[] = "\xFC\xE9\xA3\xF1\xDF ok";
  char buffer[16];
  // Source and destination are the same buffer, so both conversions work in place, byte for byte.
  StrCopy(buffer, oem);
  OemToAnsi(buffer, buffer);
  EXPECT_STREQ(buffer, ansi);
  AnsiToOem(buffer, buffer);
  EXPECT_STREQ(buffer, oem);
  EXPECT_STREQ(OemToAnsiShared(oem), ansi);
  // The shared result is cut to kNameSize - 1 characters, however long the input.
  std::string longName(1500, '\x82');
  EXPECT_EQ(StrLen(OemToAnsiShared(longName.c_str())), static_cast<size_t>(kNameSize) - 1);
}

TEST(CodePageTest, CompareIgnoreCaseOrdersLikeStrcmp) {
  EXPECT_EQ(CompareIgnoreCase("ReadMe.TXT", "readme.txt"), 0);
  // Case folding covers 1252 accented letters: 0xE9 and 0xC9 are the two cases of the same letter.
  EXPECT_EQ(CompareIgnoreCase("caf\xE9", "CAF\xC9"), 0);
  EXPECT_LT(CompareIgnoreCase("abc", "ABD"), 0);
  EXPECT_GT(CompareIgnoreCase("b", "A"), 0);
  // A string that is a prefix of another sorts first.
  EXPECT_LT(CompareIgnoreCase("ab", "abc"), 0);
  EXPECT_EQ(CompareIgnoreCaseN("abcX", "ABCy", 3), 0);
  // With a count of 3, the terminator of "ab" is compared against 'c'.
  EXPECT_NE(CompareIgnoreCaseN("ab", "abc", 3), 0);
  EXPECT_EQ(CompareIgnoreCaseN("ab", "AB", 100), 0);  // counts stop at the terminators
  // An empty string counts as plain. Space, backslash and '~' are accepted, but a tab or a byte
  // above 0x7F is not.
  EXPECT_TRUE(IsPlainAscii(""));
  EXPECT_TRUE(IsPlainAscii("dir\\file name.txt~"));
  EXPECT_FALSE(IsPlainAscii("a\tb"));
  EXPECT_FALSE(IsPlainAscii("caf\xE9"));
  EXPECT_TRUE(IsPlainAsciiW(u"x y"));
  EXPECT_FALSE(IsPlainAsciiW(u"\u00E9"));
  // A null pointer becomes an empty string, so callers can pass it on to string functions.
  EXPECT_STREQ(TextOrEmpty(nullptr), "");
}

TEST(VersionTest, NtFamilyIsReported) {
  // Both backends report the NT family, so the wide file calls are used wherever a wide name exists.
  EXPECT_GE(NtMajorVersion(), 5u);
}

// ---- GrowArray and TextList ------------------------------------------------------------------------------------

TEST(GrowArrayTest, CapacityGrowsByAQuarterPlus32) {
  GrowArray<uint32_t> a;
  a.Add(1);
  // From zero, the first growth gives 0 + 0/4 + 32 = 32.
  EXPECT_EQ(a.Capacity(), 32u);
  a.Add(32);
  EXPECT_EQ(a.Size(), 33u);
  EXPECT_EQ(a.Capacity(), 72u);  // 32 + 8 + 32
  a.Add(500);
  // Growing 72 by a quarter plus 32 gives 122, too few for 533 items, so the needed count is used.
  EXPECT_EQ(a.Capacity(), 533u);  // at least the new count
  for (size_t i = 0; i < a.Size(); i++) a[i] = static_cast<uint32_t>(i);
  // Shrinking changes only the size; the storage and items are kept.
  a.SetSize(10);
  EXPECT_EQ(a.Size(), 10u);
  EXPECT_EQ(a.Capacity(), 533u);
  a.SetSize(533);
  EXPECT_EQ(a[532], 532u);  // within the capacity the items stay
  // Free releases the storage, so size, capacity and data all return to zero.
  a.Free();
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(a.Data(), nullptr);
}

TEST(TextListTest, StringsComeBackWithTheirWideForms) {
  TextList list;
  // Add returns the text's offset in the list's storage. "first" takes 6 bytes, so "second" starts
  // at 6 and null, stored as an empty string, at 13. Wide forms take no part in these offsets.
  EXPECT_EQ(list.Add("first"), 0u);
  EXPECT_EQ(list.Add("second", u"zweite"), 6u);
  EXPECT_EQ(list.Add(nullptr), 13u);
  EXPECT_EQ(list.Add("fourth", u""), 14u);  // an empty wide form is not stored
  EXPECT_EQ(list.Add("fifth", u"f\u00FCnfte"), 21u);
  EXPECT_EQ(list.Count(), 5u);

  const char* text;
  const WChar* wide;
  const char* expectText[] = {"first", "second", "", "fourth", "fifth"};
  // Entries without a stored wide form come back with a null wide pointer.
  const char16_t* expectWide[] = {nullptr, u"zweite", nullptr, nullptr, u"f\u00FCnfte"};
  // The second round shows that Rewind restarts the walk and that reading leaves the entries in
  // place.
  for (int round = 0; round < 2; round++) {
    list.Rewind();
    for (int i = 0; i < 5; i++) {
      ASSERT_TRUE(list.Next(&text, &wide)) << i;
      EXPECT_STREQ(text, expectText[i]);
      if (expectWide[i] == nullptr)
        EXPECT_EQ(wide, nullptr) << i;
      else
        EXPECT_EQ(std::u16string(wide), expectWide[i]) << i;
    }
    EXPECT_FALSE(list.Next(&text, &wide));
  }

  list.Rewind();
  char shortText[4];
  WChar shortWide[3];
  // The copying form cuts the text to the buffer size (4 gives "fir") and writes an empty wide
  // string when there is no wide form.
  ASSERT_TRUE(list.Next(shortText, sizeof(shortText), shortWide, 3));
  EXPECT_STREQ(shortText, "fir");
  EXPECT_EQ(shortWide[0], 0);
  ASSERT_TRUE(list.Next(shortText, sizeof(shortText), shortWide, 3));
  EXPECT_STREQ(shortText, "sec");
  EXPECT_EQ(std::u16string(shortWide), u"zw");
  // A null wide buffer with size 0 is accepted, and only the text is copied.
  ASSERT_TRUE(list.Next(shortText, sizeof(shortText), nullptr, 0));

  // Clear empties the storage, so the next Add starts again at offset 0.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.Next(&text, &wide));
  EXPECT_EQ(list.Add("again"), 0u);
}

}  // namespace
