// Text typed on the Linux console reaches the engine in its code page (1252), strictly: what the code page
// cannot hold, or what is not UTF-8, is refused rather than turned into a silently different answer.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/posix_internal.h"

namespace {

TEST(PosixTypedTextTest, ConvertsUtf8ToCodePage1252OrRefusesWithTheReason) {
  struct Case {
    const char* typed;
    size_t size;
    TypedTextResult result;
    std::string ansi;       // expected output for Ok
    uint32_t unmapped;      // expected first unmappable character for NotInCodePage
  } cases[] = {
      {"plain", 128, TypedTextResult::Ok, "plain", 0},
      {"P\xC3\xA4ssw\xC3\xB6rd", 128, TypedTextResult::Ok, "P\xE4ssw\xF6rd", 0},
      {"\xE2\x82\xAC and \xC5\x93", 128, TypedTextResult::Ok, "\x80 and \x9C", 0},  // euro sign, oe ligature
      {"", 128, TypedTextResult::Ok, "", 0},
      {"Pa\xC5\x82ka", 128, TypedTextResult::NotInCodePage, "", 0x142},             // l with stroke
      {"smile \xF0\x9F\x98\x80", 128, TypedTextResult::NotInCodePage, "", 0x1F600},  // outside the BMP
      {"\xD0\x9F\xD1\x80", 128, TypedTextResult::NotInCodePage, "", 0x41F},          // Cyrillic
      {"P\xE4ssw\xF6rd", 128, TypedTextResult::NotUtf8, "", 0},                       // Latin-1 bytes
      {"cut \xC3", 128, TypedTextResult::NotUtf8, "", 0},
      {"\xED\xA0\x80", 128, TypedTextResult::NotUtf8, "", 0},                         // an encoded surrogate
      {"abc", 4, TypedTextResult::Ok, "abc", 0},
      {"abcd", 4, TypedTextResult::TooLong, "", 0},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, TypedTextResult::Ok, "\xE9\xE9\xE9", 0},       // counted in characters
  };
  for (const Case& c : cases) {
    char out[128];
    memset(out, 'x', sizeof(out));
    uint32_t unmapped = 0;
    TypedTextResult r = PosixAnsiFromTypedText(c.typed, out, c.size, &unmapped);
    EXPECT_EQ(static_cast<int>(r), static_cast<int>(c.result)) << c.typed;
    EXPECT_EQ(std::string(out), c.ansi) << c.typed;  // a refused answer leaves nothing behind
    if (c.result == TypedTextResult::NotInCodePage) {
      EXPECT_EQ(unmapped, c.unmapped) << c.typed;
    }
  }
}

}  // namespace
#endif
