// Path and wildcard functions: tables of names and what each function makes of them.
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace {

// InitCharStep runs before and after each test, so a table set with SetCharStepTable in one test
// does not reach the next.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitCharStep(); }
  void TearDown() override { InitCharStep(); }
};

struct TextCase {
  const char* input;
  const char* expected;
};

TEST_F(PathsTest, NamePartAndFolderPart) {
  // NamePart starts after the last '\', '/' or drive colon. CopyFolderPart copies everything
  // before that point, so folder plus name rebuilds the input; "C:\dir\" gives folder "C:\dir\"
  // and an empty name.
  const TextCase names[] = {{"C:name", "name"}, {"dir/sub\\x", "x"}, {"", ""}, {"plain", "plain"},
                            {"C:\\dir\\", ""},  {"\\\\srv\\share", "share"}, {"a.b\\c.d", "c.d"}};
  for (const TextCase& c : names) {
    EXPECT_STREQ(NamePart(c.input), c.expected) << c.input;
    char folder[kNameSize];
    CopyFolderPart(c.input, folder);
    EXPECT_EQ(std::string(folder) + c.expected, c.input) << c.input;
  }
  const std::u16string wide[][2] = {{u"C:name", u"name"}, {u"dir/sub\\x", u"x"}, {u"", u""}, {u"d\\", u""}};
  for (const auto& c : wide) EXPECT_EQ(std::u16string(NamePartW(c[0].c_str())), c[1]);
}

TEST_F(PathsTest, StripNamePartKeepsRootsAndDrives) {
  // The name and the separator before it are dropped, but a root stays: "C:\name" keeps "C:\",
  // "\name" keeps "\", "C:name" keeps "C:", and a bare name leaves "".
  const TextCase cases[] = {{"C:\\dir\\name", "C:\\dir"}, {"C:\\name", "C:\\"}, {"\\name", "\\"},
                            {"C:name", "C:"},             {"name", ""},         {"a\\b", "a"},
                            {"dir/sub/x", "dir/sub"}};
  for (const TextCase& c : cases) {
    char path[kNameSize];
    StrCopy(path, c.input);
    StripNamePart(path);
    EXPECT_STREQ(path, c.expected) << c.input;
  }
}

TEST_F(PathsTest, LastCharAndExtensions) {
  const char* empty = "";
  // On an empty string LastCharOf returns the string itself, not a position before it.
  EXPECT_EQ(LastCharOf(empty), empty);
  EXPECT_EQ(*LastCharOf("abc\\"), '\\');
  // ExtensionOf looks only at the last component and returns its last dot, so name.tar.gz gives
  // .gz.
  EXPECT_STREQ(ExtensionOf("dir.d\\name.tar.gz"), ".gz");
  EXPECT_EQ(ExtensionOf("dir.d\\name"), nullptr);  // a dot in a folder name never counts
  // ExtensionIs ignores case but needs the whole extension, so .exe1 does not match exe.
  EXPECT_TRUE(ExtensionIs("SETUP.EXE", "exe"));
  EXPECT_FALSE(ExtensionIs("setup", "exe"));
  EXPECT_FALSE(ExtensionIs("setup.exe1", "exe"));
  EXPECT_TRUE(HasWildcards("a*", nullptr));
  EXPECT_TRUE(HasWildcards(nullptr, u"a?"));
  // A non-empty wide name is checked alone. A null or empty one leaves the check to the 8-bit
  // name.
  EXPECT_FALSE(HasWildcards("a*", u"plain"));  // a non-empty wide name decides
  EXPECT_TRUE(HasWildcards("a*", u""));
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
}

TEST_F(PathsTest, SafeRelativePathNeverLeavesTheDestination) {
  // Drives, a UNC server and share, leading separators and every component up to the last ".." are
  // dropped. ".." counts only as a whole component, so "..name" and "dir\..file" stay, and
  // "\\server" with no share keeps "server".
  const TextCase cases[] = {
      {"C:\\dir\\file", "dir\\file"},
      {"\\\\server\\share\\dir\\file", "dir\\file"},
      {"..\\..\\file", "file"},
      {"a\\..\\..\\b\\file", "b\\file"},
      {".\\x", "x"},
      {"/etc/x", "etc/x"},
      {"..", ""},
      {"..\\..\\", ""},
      {"C:", ""},
      {"C:\\\\name", "name"},
      {"..name", "..name"},
      {"dir\\..file", "dir\\..file"},
      {"C:..\\..\\x", "x"},
      {"\\\\server", "server"},
      {"a/../b", "b"},
      {"....\\//..\\x", "x"},
      {"C:\\D:\\x", "x"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    char out[kNameSize];
    // The result always points inside the input, and a null out still returns that same position.
    // The wide form must give the same text.
    const char* start = SafeRelativePath(c.input, out);
    EXPECT_STREQ(out, c.expected) << c.input;
    EXPECT_STREQ(start, c.expected) << c.input;
    EXPECT_GE(start, c.input);
    EXPECT_EQ(SafeRelativePath(c.input, nullptr), start);

    WChar wide[kNameSize], wideOut[kNameSize];
    ASSERT_TRUE(AnsiToWide(c.input, wide, kNameSize));
    SafeRelativePathW(wide, wideOut);
    char back[kNameSize];
    ASSERT_TRUE(WideToAnsi(wideOut, back, kNameSize));
    EXPECT_STREQ(back, c.expected) << "wide " << c.input;
  }
}

TEST_F(PathsTest, SafeRelativePathCopyIsBounded) {
  // A 3000-character name is cut to kNameSize - 1 characters plus a terminator. The 'Z' at index
  // kNameSize shows nothing is written past kNameSize bytes.
  std::string longName(3000, 'a');
  char out[kNameSize + 8];
  MemFill(out, 'Z', sizeof(out));
  SafeRelativePath(longName.c_str(), out);
  EXPECT_EQ(StrLen(out), static_cast<size_t>(kNameSize) - 1);
  EXPECT_EQ(out[kNameSize], 'Z');
  std::u16string longWide(3000, u'a');
  WChar wideOut[kNameSize + 8];
  wideOut[kNameSize] = u'Z';
  SafeRelativePathW(longWide.c_str(), wideOut);
  EXPECT_EQ(WStrLen(wideOut), static_cast<size_t>(kNameSize) - 1);
  EXPECT_EQ(wideOut[kNameSize], u'Z');
}

TEST_F(PathsTest, UsableNames) {
  // ':' is allowed only as the second character, so "a:b" is usable while "ab:c" and "C:\dir:x"
  // are not. Control characters and ? * < > | " are refused, but the byte 0xE9 is accepted.
  const char* usable[] = {"C:\\dir\\file", "a:b", "name.txt", "caf\xE9"};
  for (const char* name : usable) EXPECT_TRUE(IsUsableName(name)) << name;
  const char* unusable[] = {"", "a\tb", "x?y", "ab:c", "a*", "a<b", "a>b", "a|b", "a\"b", "C:\\dir:x"};
  for (const char* name : unusable) EXPECT_FALSE(IsUsableName(name)) << name;

  struct Case {
    const char* input;
    bool strict;
    const char* expected;
  };
  // Strict mode turns every refused character into '_'. Lenient mode replaces only '?', '*' and a
  // misplaced ':', and keeps < > and tab.
  const Case cases[] = {
      {"a:b?c", true, "a:b_c"},   {"ab:c", true, "ab_c"},   {"C:\\x", true, "C:\\x"},
      {"a<b>|\"*", true, "a_b____"}, {"t\tab", true, "t_ab"}, {"a<b>?*", false, "a<b>__"},
      {"t\tab:", false, "t\tab_"},
  };
  for (const Case& c : cases) {
    char name[kNameSize];
    StrCopy(name, c.input);
    MakeUsableName(name, c.strict);
    EXPECT_STREQ(name, c.expected) << c.input << (c.strict ? " strict" : " lenient");
  }
}

TEST_F(PathsTest, DeviceNames) {
  // A device name is a reserved base name in any case, cut at the first dot or colon with trailing
  // spaces ignored ("NUL .txt"). Only the last component counts. COM and LPT need a single digit
  // from 1 to 9, so COM0 and COM10 fail.
  const char* devices[] = {"CON", "con", "dir\\nul.txt", "COM1.log", "lpt9", "aux:x", "PRN.", "NUL .txt",
                           "d\\CONOUT$", "conin$.a.b"};
  for (const char* name : devices) EXPECT_TRUE(IsDeviceName(name)) << name;
  const char* files[] = {"", "CONS", "xcon", "COM0", "COM10", "LPT", "con\\file.txt", "nul_", "a.con", "COM1x.log"};
  for (const char* name : files) EXPECT_FALSE(IsDeviceName(name)) << name;
}

TEST_F(PathsTest, SlashesDrivesAndRoots) {
  char out[kNameSize];
  char path[] = "a/b/c";
  // With an output buffer, the input is copied and left as it was. An output too small for the
  // text plus its terminator (4 bytes for "abcd") gets an empty string. With no output, the input
  // is converted in place and returned.
  EXPECT_STREQ(SlashesToBackslashes(path, out, sizeof(out)), "a\\b\\c");
  EXPECT_STREQ(path, "a/b/c");  // the input stays when an output is given
  char four[4];
  char abcd[] = "abcd";
  EXPECT_STREQ(SlashesToBackslashes(abcd, four, sizeof(four)), "");
  EXPECT_EQ(SlashesToBackslashes(path, nullptr, 0), path);
  EXPECT_STREQ(path, "a\\b\\c");

  // A letter followed by ':' is a drive path; a digit in that place is not.
  EXPECT_TRUE(IsDriveLetterPath("d:\\dir"));
  EXPECT_TRUE(IsDriveLetterPath("Z:"));
  EXPECT_FALSE(IsDriveLetterPath("1:\\"));
  EXPECT_FALSE(IsDriveLetterPath("\\\\s"));

  // A drive root keeps its backslash. A UNC root needs a server and a share, and keeps the
  // trailing backslash only if the input had one. A server alone, or a path without a drive or UNC
  // prefix, has no root.
  const TextCase roots[] = {{"d:\\dir", "d:\\"},
                            {"\\\\server\\share\\dir", "\\\\server\\share\\"},
                            {"\\\\server\\share", "\\\\server\\share"},
                            {"\\\\server", ""},
                            {"dir\\x", ""},
                            {"\\x", ""}};
  for (const TextCase& c : roots) {
    PathRoot(c.input, out);
    EXPECT_STREQ(out, c.expected) << c.input;
  }
}

TEST_F(PathsTest, VersionSuffix) {
  char name[32] = "file.txt;12";
  WChar wide[32];
  WStrCopy(wide, u"file.txt;34");
  // A ;digits suffix is read from the 8-bit name. With strip false both names stay as they are;
  // with strip true the suffix is cut from both.
  EXPECT_EQ(ParseVersionSuffix(name, wide, false), 12u);
  EXPECT_STREQ(name, "file.txt;12");
  EXPECT_EQ(ParseVersionSuffix(name, wide, true), 12u);
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(std::u16string(wide), u"file.txt");

  StrCopy(name, "a;b;");
  WStrCopy(wide, u"a;7");
  EXPECT_EQ(ParseVersionSuffix(name, wide, true), 7u);  // no digits after the 8-bit ';': the wide one counts
  // The trailing ';' is still cut from the 8-bit name.
  EXPECT_STREQ(name, "a;b");
  StrCopy(name, "plain");
  // With no ';' the result is 0 and nothing changes; the wide name may be null.
  EXPECT_EQ(ParseVersionSuffix(name, nullptr, true), 0u);
  EXPECT_STREQ(name, "plain");
}

TEST_F(PathsTest, VolumeNumberPosition) {
  struct Case {
    const char* name;
    int position;
  };
  // The position is the last digit of the volume number. Index 8 is the 3 in part3, index 9 is the
  // 2 in part12, and in part2of5 it is the 2 after part, not the 5. Without part, the last digit
  // before the extension counts (a1b2 gives 3); with no digit at all, the start (0).
  const Case cases[] = {{"arc.part3.quv", 8}, {"arc.part12.quv", 9}, {"name.part2of5.quv", 9},
                        {"arc.quv", 0},        {"a1b2.quv", 3},        {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(VolumeNumberPosition(c.name) - c.name, c.position) << c.name;
}

TEST_F(PathsTest, NextVolumeName) {
  struct Case {
    const char* name;
    bool oldNumbering;
    const char* expected;
  };
  // New numbering adds one with carry and widens as needed (99 to 100, 09 to 10). A name with no
  // digits raises its first letter (arc to brc), and .exe or .SFX becomes .quv. Old numbering
  // turns any other extension into .q00, then counts up, rolling q99 to r00 and 999 to A00.
  const Case cases[] = {
      {"arc.part1.quv", false, "arc.part2.quv"},
      {"arc.part9.quv", false, "arc.part10.quv"},
      {"arc.part99.quv", false, "arc.part100.quv"},
      {"arc.part09.quv", false, "arc.part10.quv"},
      {"arc.quv", false, "brc.quv"},
      {"setup.part1.exe", false, "setup.part2.quv"},
      {"setup.part1.SFX", false, "setup.part2.quv"},
      {"arc.part1", false, "arc.part2"},
      {"arc9", false, "arc10.quv"},
      {"setup.exe", true, "setup.q00"},
      {"arc.quv", true, "arc.q00"},
      {"arc.q00", true, "arc.q01"},
      {"arc.q09", true, "arc.q10"},
      {"arc.q99", true, "arc.r00"},
      {"arc.999", true, "arc.A00"},
      {"arc.", true, "arc.q00"},
      {"arc", true, "arc.q00"},
  };
  for (const Case& c : cases) {
    char name[kNameSize];
    StrCopy(name, c.name);
    NextVolumeName(name, c.oldNumbering);
    EXPECT_STREQ(name, c.expected) << c.name << (c.oldNumbering ? " old" : " new");
  }
}

// A name that ends in a lone lead byte of a double-byte code page: the '.' of the ".quv" added to it is
// taken as that byte's trail byte, so that old numbering finds no extension to number.
TEST_F(PathsTest, NextVolumeNameAfterALoneLeadByte) {
  bool lead[256] = {};
  // Only 0x9C is a lead byte, and the true flag turns multi-byte stepping on.
  lead[0x9C] = true;
  SetCharStepTable(lead, true);
  struct Case {
    bool oldNumbering;
    const char* expected;
  } cases[] = {{true, "arc\x9C.quv"}, {false, "brc\x9C.quv"}};
  for (const Case& c : cases) {
    char name[kNameSize] = "arc\x9C";
    NextVolumeName(name, c.oldNumbering);
    EXPECT_STREQ(name, c.expected) << (c.oldNumbering ? "old" : "new");
  }
}

TEST_F(PathsTest, NextVolumeNameNeverGrowsPastTheBuffer) {
  // The name is kNameSize - 1 nines, so adding one would need one more digit. The 'Z' at index
  // kNameSize must survive, and the name must stay within kNameSize - 1 characters.
  char name[kNameSize + 8];
  MemFill(name, 'Z', sizeof(name));
  MemFill(name, '9', kNameSize - 1);
  name[kNameSize - 1] = 0;
  NextVolumeName(name, false);
  EXPECT_EQ(name[kNameSize], 'Z');
  EXPECT_LE(StrLen(name), static_cast<size_t>(kNameSize) - 1);
}

TEST_F(PathsTest, CompareNames) {
  // The third argument turns on case sensitivity.
  EXPECT_EQ(CompareNames("Dir\\A.txt", "dir\\a.TXT", false), 0);
  EXPECT_NE(CompareNames("Dir\\A.txt", "dir\\a.TXT", true), 0);
  EXPECT_EQ(CompareNames("same", "same", true), 0);
  EXPECT_LT(CompareNames("abc", "abd", true), 0);
  EXPECT_EQ(CompareNamesN("abcX", "abcY", 3, true), 0);
  // CompareNamesN stops after n characters or at a terminator both names share. "ab" and "abc"
  // differ at index 2, where only one has ended.
  EXPECT_EQ(CompareNamesN("ab", "ab", 10, true), 0);  // a common terminator ends the comparison
  EXPECT_EQ(CompareNamesN("ABcx", "abCy", 3, false), 0);
  EXPECT_NE(CompareNamesN("ab", "abc", 3, false), 0);
}

TEST_F(PathsTest, WildcardMatch) {
  struct Case {
    const char* mask;
    const char* name;
    bool caseSensitive;
    bool match;
  };
  // "*.*" also matches names with no dot and the empty name. A mask ending in '.' matches names
  // without an extension, such as ab and ab., but rejects a.b. '?' needs exactly one character,
  // and case folding covers 0xC9 against 0xE9.
  const Case cases[] = {
      {"*.*", "readme", false, true},
      {"*", "", false, true},
      {"read?e.", "readme", false, true},
      {"readme.", "readme", false, true},
      {"*.", "a.b", false, false},
      {"*.", "ab", false, true},
      {"*.", "ab.", false, true},
      {"*.TXT", "a.b.txt", false, true},
      {"*.TXT", "a.b.txt", true, false},
      {"*.txt", "a.txt", false, true},
      {"*.txt", "a.txt.bak", false, false},
      {"*.txt", "atxt", false, false},
      {"a*c", "abbbc", false, true},
      {"a*c", "abbbd", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"?", "", false, false},
      {"abc", "ABC", false, true},
      {"abc", "ABC", true, false},
      {"caf\xC9", "caf\xE9", false, true},
      {"*x*", "abxcd", false, true},
      {"*.*", "", false, true},
      {"*a", "", false, false},
      {"a", "ab", false, false},
      {"ab", "a", false, false},
      {"*.t?t", "a.b.txt", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.mask, c.name, c.caseSensitive), c.match)
        << c.mask << " vs " << c.name << (c.caseSensitive ? " (case)" : "");
}

TEST_F(PathsTest, MaskMatch) {
  struct Case {
    const char* mask;
    const char* name;
    bool selected;
  };
  // A component starting with __quv, in any case, is left out even under "*"; __quv inside a
  // component is not. A folder mask selects everything beneath it. A wildcard name under a folder
  // matches at any depth below it, but an exact file mask matches only its own path. A mask
  // without a folder is compared with the whole name.
  const Case cases[] = {
      {"*", "readme.txt", true},
      {"*", "dir\\sub\\x.bin", true},
      {"*", "__QUV_tmp1", false},
      {"*", "dir\\__quv_x", false},
      {"*", "dir\\x__quv_", true},
      {"dir", "dir\\x\\y", true},
      {"DIR", "dir\\x", true},
      {"dir", "dirx\\y", false},
      {"dir\\*.txt", "dir\\sub\\a.txt", true},
      {"dir\\*.txt", "dir\\a.txt", true},
      {"dir\\*.txt", "other\\a.txt", false},
      {"dir\\a.txt", "dir\\sub\\a.txt", false},
      {"dir\\a.txt", "dir\\a.txt", true},
      {"dir\\", "dir\\a.txt", true},
      {"d?r\\*.txt", "dir\\a.txt", true},
      {"d?r\\*.txt", "dir\\a.bin", false},
      {"a.txt", "dir\\a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskMatch(c.mask, c.name), c.selected) << c.mask << " vs " << c.name;
}

// In a double-byte code page a trail byte may have the value of '\' (0x5C): it must never split a name.
TEST_F(PathsTest, DoubleByteCharactersAreSteppedAsOne) {
  bool lead[256] = {};
  // These ranges make 0x95 start a two-byte character.
  for (int b = 0x81; b <= 0x9F; b++) lead[b] = true;
  for (int b = 0xE0; b <= 0xFC; b++) lead[b] = true;
  SetCharStepTable(lead, true);

  const char* name = "dir\\\x95\\.txt";  // a lead byte 0x95 with the trail byte 0x5C
  EXPECT_STREQ(NamePart(name), "\x95\\.txt");
  // From the lead byte at index 4, CharStep skips the trail byte 0x5C and lands at index 6.
  EXPECT_EQ(CharStep(name + 4), name + 6);
  const char* cut = "a\x95";  // a lead byte right before the terminator counts as one byte
  EXPECT_EQ(CharStep(cut + 1), cut + 2);
  EXPECT_EQ(CharStep(cut + 2), cut + 2);  // the terminator is never passed
  // The 0x5C at index 1 is a trail byte, so the first real '\' is at index 3.
  EXPECT_EQ(CharFind("\x95\\x\\", '\\') - "\x95\\x\\", 3);
  const char* withTrail = "x\\\x95\\";
  // The final 0x5C is the trail of 0x95, so the last real '\' is at index 1 and the last character
  // starts at index 2.
  EXPECT_EQ(CharFindLast(withTrail, '\\'), withTrail + 1);
  EXPECT_EQ(LastCharOf(withTrail), withTrail + 2);
  char path[] = "a\\\x95\\";
  // "\x95\" is a single character and forms the name part, so stripping it leaves "a".
  StripNamePart(path);
  EXPECT_STREQ(path, "a");
  char usable[] = "\x95|ab?";
  EXPECT_FALSE(IsUsableName(usable));  // the '?' still counts
  MakeUsableName(usable, true);
  EXPECT_STREQ(usable, "\x95|ab_");  // the trail byte 0x7C is part of a character, not a '|'
  EXPECT_TRUE(IsUsableName("\x95|"));
  char slashes[] = "\x95/a/b";
  // The first '/' is the trail byte 0x2F of 0x95 and stays; only the later one becomes '\'.
  SlashesToBackslashes(slashes, nullptr, 0);
  EXPECT_STREQ(slashes, "\x95/a\\b");

  // Without the multi-byte flag every function steps byte by byte.
  SetCharStepTable(lead, false);
  // With the flag off, the 0x5C after 0x95 is a separator again, so the name part is .txt.
  EXPECT_STREQ(NamePart(name), ".txt");
}

}  // namespace
