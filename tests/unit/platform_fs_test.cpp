// File-system helpers: time records and conversions, the directory scanner, folders, attributes, full paths.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform_temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using platform_test::TempDir;

TimeStamp MakeTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                   int32_t fraction = 0) {
  TimeStamp t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.fraction = fraction;
  t.weekDay = -1;
  t.yearDay = -1;
  return t;
}

// Creates the file through DiskFile, writes content and closes it. The ASSERTs leave only this
// helper, so a caller keeps running after a failed create.
void WriteFile(const std::string& name, const std::string& content) {
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr)) << name;
  file.Write(content.data(), static_cast<uint32_t>(content.size()));
  ASSERT_TRUE(file.Close());
}

// ---- Time ------------------------------------------------------------------------------------------------------

TEST(TimeTest, DosTimePacksAndUnpacks) {
  TimeStamp t;
  // Unpacking 0 gives year 1980 while month and day stay 0, because the packed form stores the
  // year as an offset from 1980.
  UnpackDosTime(t, 0);
  EXPECT_EQ(t.year, 1980);
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.day, 0);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);

  // The checks read back this layout: year minus 1980 from bit 25 (2000 gives 20), month in bits
  // 21–24, day in 16–20, hour in 11–15, minute in 5–10, and seconds halved in bits 0–4 (58 gives
  // 29). The fraction 1234 has no field and is dropped.
  uint32_t packed = PackDosTime(MakeTime(2000, 2, 29, 13, 45, 58, 1234));
  EXPECT_EQ(packed >> 25, 20u);
  EXPECT_EQ((packed >> 21) & 0x0F, 2u);
  EXPECT_EQ((packed >> 16) & 0x1F, 29u);
  EXPECT_EQ((packed >> 11) & 0x1F, 13u);
  EXPECT_EQ((packed >> 5) & 0x3F, 45u);
  EXPECT_EQ(packed & 0x1F, 29u);

  // These preset values differ from what 2000-02-29 would give, so the checks below show that
  // UnpackDosTime leaves weekDay and yearDay alone.
  t.weekDay = 4;
  t.yearDay = 77;
  UnpackDosTime(t, packed);
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(t.fraction, 0);
  EXPECT_EQ(t.weekDay, 4);  // left as it was
  EXPECT_EQ(t.yearDay, 77);
  // A field out of range never spills into its neighbour.
  EXPECT_EQ(PackDosTime(MakeTime(1980, 1, 1, 0, 64, 0)), PackDosTime(MakeTime(1980, 1, 1, 0, 0, 0)));
}

TEST(TimeTest, LeapYears) {
  // The cases pin the Gregorian rule: a year divisible by 4 is leap (1996, 2024), and a century is
  // common (1900, 2100, 2200) unless it is divisible by 400 (2000, 2400).
  const int32_t leap[] = {1996, 2000, 2024, 2400};
  const int32_t common[] = {1900, 2023, 2100, 2200};
  for (int32_t y : leap) EXPECT_TRUE(IsLeapYear(y)) << y;
  for (int32_t y : common) EXPECT_FALSE(IsLeapYear(y)) << y;
}

TEST(TimeTest, FileTimeRoundTripFillsWeekAndYearDay) {
  struct Case {
    int32_t year, month, day;
    int32_t weekDay, yearDay;
  };
  // weekDay counts from Sunday as 0 (2000-12-31 gives 0, and 2024-03-01, a Friday, gives 5).
  // yearDay counts from 0 on 1 January, so 2024-03-01 is 31 + 29 = 60 in a leap year and
  // 2023-03-01 is 31 + 28 = 59.
  const Case cases[] = {{2024, 3, 1, 5, 60}, {2023, 3, 1, 3, 59}, {2000, 12, 31, 0, 365}, {2021, 1, 1, 5, 0},
                        {1999, 2, 28, 0, 58}};
  for (const Case& c : cases) {
    // SameTime tells times apart by the fraction alone, so this round trip shows the file time
    // keeps the 7-digit fraction 1234567 whole.
    TimeStamp t = MakeTime(c.year, c.month, c.day, 12, 34, 56, 1234567);
    uint64_t fileTime = ToFileTime(t);
    // A valid date never converts to 0, the value an unset TimeStamp gives below.
    ASSERT_NE(fileTime, 0u);
    TimeStamp back;
    FromFileTime(back, fileTime);
    EXPECT_TRUE(SameTime(t, back)) << c.year << "-" << c.month << "-" << c.day << " came back as " << back.year
                                   << "-" << back.month << "-" << back.day << " " << back.hour << ":"
                                   << back.minute << ":" << back.second << "." << back.fraction;
    EXPECT_EQ(back.weekDay, c.weekDay) << c.year;
    EXPECT_EQ(back.yearDay, c.yearDay) << c.year;
  }
}

TEST(TimeTest, LocalTimeIsConvertedToUniversalConsistently) {
  // Whatever the zone, converting back to local file time gives the local fields counted from 1601.
  uint64_t universal = ToFileTime(MakeTime(2024, 3, 1, 12, 0, 0, 5));
  uint64_t local = 0;
  ASSERT_TRUE(OsFileTimeToLocalFileTime(universal, &local));
  // The source fraction 5 shows up as the last digit of the expected value, so the local file time
  // keeps the same units.
  EXPECT_EQ(local, 133537680000000005ULL);
  OsSystemTime st;
  // The asserts read this constant back as 1980-01-01. dayOfWeek counts from Sunday as 0, so 2 is
  // the Tuesday.
  ASSERT_TRUE(OsFileTimeToSystemTime(119600064000000000ULL, &st));
  EXPECT_EQ(st.year, 1980);
  EXPECT_EQ(st.month, 1);
  EXPECT_EQ(st.day, 1);
  EXPECT_EQ(st.dayOfWeek, 2);  // a Tuesday
  // February 30 does not exist, so converting it back must report failure.
  st.day = 30;
  st.month = 2;
  uint64_t invalid = 7;
  EXPECT_FALSE(OsSystemTimeToFileTime(&st, &invalid));
}

TEST(TimeTest, UnsetTimesAndComparisons) {
  // A default TimeStamp has year 0 and file time 0. IsNewer counts it as older than any set time,
  // and IsNewerOrSame never counts it as newer than or equal to one.
  TimeStamp unset;
  EXPECT_EQ(unset.year, 0);
  EXPECT_EQ(ToFileTime64(unset), 0u);
  TimeStamp set = MakeTime(1990, 6, 1, 8, 0, 0);
  EXPECT_TRUE(IsNewer(set, unset));
  EXPECT_FALSE(IsNewer(unset, set));
  EXPECT_FALSE(IsNewerOrSame(unset, set));

  // These two times differ only in fraction (100 vs 101), so the checks show that both comparisons
  // and SameTime look down to the fraction.
  TimeStamp earlier = MakeTime(2010, 5, 5, 10, 0, 0, 100);
  TimeStamp later = MakeTime(2010, 5, 5, 10, 0, 0, 101);
  EXPECT_TRUE(IsNewer(later, earlier));
  EXPECT_FALSE(IsNewer(earlier, later));
  EXPECT_TRUE(IsNewerOrSame(later, earlier));
  EXPECT_FALSE(IsNewerOrSame(earlier, later));
  EXPECT_TRUE(IsNewerOrSame(earlier, earlier));
  EXPECT_FALSE(IsNewer(earlier, earlier));
  EXPECT_FALSE(SameTime(earlier, later));
  // Dates far apart compare by the high halves first.
  EXPECT_TRUE(IsNewer(MakeTime(2100, 1, 1, 0, 0, 0), MakeTime(1980, 1, 1, 0, 0, 0)));
}

// ---- Files on disk ---------------------------------------------------------------------------------------------

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitCharStep(); }
  // dir.Path() alone is the folder, and the scanner test shows that full names begin with it
  // followed by a backslash.
  TempDir dir;
};

TEST_F(FsTest, ScannerSkipsDotEntriesAndKeepsTheMaskFolder) {
  WriteFile(dir.Path("a.txt"), "aaa");
  WriteFile(dir.Path("b.bin"), "bbbbbb");
  // CreateFolder returns 0 for a new folder; the folder test shows 1 for one already there and 2
  // for a missing parent.
  ASSERT_EQ(CreateFolder(dir.Path("sub").c_str(), nullptr, 0), 0);

  DirScanner scanner;
  scanner.SetMask(dir.Path("*").c_str());
  FoundFile found;
  std::set<std::string> names;
  // Next fills found until the folder is exhausted. Each name is a full path, so NamePart takes
  // the last component before it is compared.
  while (scanner.Next(found)) {
    std::string name = found.name;
    EXPECT_EQ(name.compare(0, dir.Path().size() + 1, dir.Path() + "\\"), 0) << name;
    std::string part = NamePart(found.name);
    EXPECT_NE(part, ".");
    EXPECT_NE(part, "..");
    names.insert(part);
    EXPECT_EQ(found.isDir, part == "sub") << part;
    // nameW stays empty when the 8-bit name already spells the file, unlike the non-ASCII case
    // below.
    EXPECT_EQ(found.nameW[0], 0) << "a plain ASCII name has no wide form";
    if (part == "b.bin") {
      EXPECT_EQ(found.size, 6u);
      EXPECT_EQ(found.attributes & kAttrDirectory, 0u);
      EXPECT_NE(found.mtime.year, 0);
    }
  }
  // After the last Next returns false, searchError separates running out of entries from a failed
  // search; here it must be false.
  EXPECT_FALSE(found.searchError);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.bin", "sub"}));

  DirScanner texts;
  // The upper-case mask still picks a.txt, so mask matching ignores case, and only that one file
  // matches.
  texts.SetMask(dir.Path("*.TXT").c_str());
  ASSERT_TRUE(texts.Next(found));
  EXPECT_STREQ(NamePart(found.name), "a.txt");
  EXPECT_FALSE(texts.Next(found));
  EXPECT_FALSE(found.searchError);
}

TEST_F(FsTest, ScannerWithoutMatchesOrFolderIsEmptyNotAnError) {
  FoundFile found;
  DirScanner none;
  none.SetMask(dir.Path("*.none").c_str());
  EXPECT_FALSE(none.Next(found));
  EXPECT_FALSE(found.searchError);
  DirScanner missing;
  // A mask under a folder that does not exist ends the scan like an empty folder, with no
  // searchError.
  missing.SetMask(dir.Path("missing\\*").c_str());
  EXPECT_FALSE(missing.Next(found));
  EXPECT_FALSE(found.searchError);
  DirScanner empty;
  empty.SetMask("");
  EXPECT_FALSE(empty.Next(found));
}

TEST_F(FsTest, NamesOutsideAsciiKeepTheirWideForm) {
  // Byte 0xE9 puts this 8-bit name outside ASCII. The scanner returns the same 8-bit name plus a
  // wide form whose last 8 units spell café.txt.
  std::string name = dir.Path("caf\xE9.txt");
  WriteFile(name, "x");
  DirScanner scanner;
  scanner.SetMask(dir.Path("caf*").c_str());
  FoundFile found;
  ASSERT_TRUE(scanner.Next(found));
  EXPECT_EQ(std::string(found.name), name);
  std::u16string wide(found.nameW);
  ASSERT_GE(wide.size(), 8u);
  EXPECT_EQ(wide.substr(wide.size() - 8), u"caf\u00E9.txt");

  FoundFile single;
  // FindFile looks up one exact name and fills the same fields as the scanner; here size is 1 for
  // the one byte written.
  ASSERT_TRUE(FindFile(name.c_str(), nullptr, single));
  EXPECT_EQ(std::string(single.name), name);
  EXPECT_FALSE(single.isDir);
  EXPECT_EQ(single.size, 1u);
}

TEST_F(FsTest, FindFileRefusesWildcardsAndReportsMissingNames) {
  WriteFile(dir.Path("one.txt"), "1");
  FoundFile found;
  // A name with '?' is refused even though one.txt would match it, and the refusal is not a search
  // error. A missing name also returns false without an error.
  EXPECT_FALSE(FindFile(dir.Path("on?.txt").c_str(), nullptr, found));
  EXPECT_FALSE(found.searchError);
  EXPECT_FALSE(FindFile(dir.Path("two.txt").c_str(), nullptr, found));
  EXPECT_FALSE(found.searchError);
  ASSERT_TRUE(FindFile(dir.Path("one.txt").c_str(), nullptr, found));
  EXPECT_EQ(std::string(found.name), dir.Path("one.txt"));
  // The temporary folder itself is found and is reported as a folder.
  ASSERT_TRUE(FindFile(dir.Path().c_str(), nullptr, found));
  EXPECT_TRUE(found.isDir);
}

TEST_F(FsTest, CreateFolderResults) {
  std::string folder = dir.Path("new");
  EXPECT_EQ(CreateFolder(folder.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(folder.c_str(), nullptr)));
  EXPECT_EQ(CreateFolder(folder.c_str(), nullptr, 0), 1);  // already there
  // x does not exist, so x\y has no parent and the call returns 2 without making parents.
  EXPECT_EQ(CreateFolder(dir.Path("x\\y").c_str(), nullptr, 0), 2);  // no parent
  std::u16string wide;
  WChar converted[kNameSize];
  ASSERT_TRUE(AnsiToWide(dir.Path().c_str(), converted, kNameSize));
  // When a wide name is given, the 8-bit argument is ignored. The folder made with ü is then
  // reached through the 8-bit byte 0xFC.
  wide = std::u16string(converted) + u"\\\u00FCber";
  EXPECT_EQ(CreateFolder("ignored-when-wide", wide.c_str(), 0), 0);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(nullptr, wide.c_str())));
  EXPECT_TRUE(FileExists(dir.Path("\xFC" "ber").c_str(), nullptr));
}

TEST_F(FsTest, CreatePathMakesEveryFolderAlongThePath) {
  struct Case {
    const char* path;
    bool lastIsFile;
    const char* made;     // folders that must exist afterwards, separated by '|'
    const char* notMade;  // a folder that must not exist
  };
  const Case cases[] = {
      {"a\\b\\c", false, "a|a\\b|a\\b\\c", nullptr},
      {"d\\e\\f", true, "d|d\\e", "d\\e\\f"},
      {"g\\h\\", false, "g|g\\h", nullptr},
      {"i", false, "i", nullptr},
      {"j", true, "", "j"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Path(c.path);
    CreatePath(path.c_str(), nullptr, c.lastIsFile);
    std::string made = c.made;
    size_t start = 0;
    // Splits made at '|': for "a|a\b|a\b\c" the loop checks a, then a\b, then a\b\c. An empty
    // string skips the loop.
    while (start < made.size()) {
      size_t end = made.find('|', start);
      if (end == std::string::npos) end = made.size();
      std::string folder = dir.Path(made.substr(start, end - start));
      EXPECT_TRUE(IsDirectoryAttr(GetAttributes(folder.c_str(), nullptr))) << c.path << ": " << folder;
      start = end + 1;
    }
    if (c.notMade != nullptr) { EXPECT_FALSE(FileExists(dir.Path(c.notMade).c_str(), nullptr)) << c.path; }
  }
}

TEST_F(FsTest, CreatePathFollowsTheWidePath) {
  WChar base[kNameSize];
  ASSERT_TRUE(AnsiToWide(dir.Path().c_str(), base, kNameSize));
  std::u16string wide = std::u16string(base) + u"\\\u00C5\\\u00E6\\file.txt";
  // With an empty 8-bit path the wide path is followed. It makes folders Å and æ but not file.txt,
  // and the 8-bit names with bytes 0xC5 and 0xE6 reach them.
  CreatePath("", wide.c_str(), true);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(dir.Path("\xC5\\\xE6").c_str(), nullptr)));
  EXPECT_FALSE(FileExists(dir.Path("\xC5\\\xE6\\file.txt").c_str(), nullptr));
}

TEST_F(FsTest, AttributesReadOnlyAndDelete) {
  std::string name = dir.Path("ro.txt");
  WriteFile(name, "data");
  uint32_t attributes = GetAttributes(name.c_str(), nullptr);
  // kInvalidAttributes marks a failed lookup, and IsDirectoryAttr returns false for it.
  ASSERT_NE(attributes, kInvalidAttributes);
  EXPECT_EQ(attributes & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_FALSE(IsDirectoryAttr(attributes));
  EXPECT_FALSE(IsDirectoryAttr(kInvalidAttributes));

  ASSERT_TRUE(SetAttributesByName(name.c_str(), nullptr, kAttrReadOnly));
  EXPECT_NE(GetAttributes(name.c_str(), nullptr) & kAttrReadOnly, 0u);
#ifndef _WIN32
  // The posix backend refuses writing a read-only file to everyone, as Windows does. (Wine running as
  // root lets the owner of the process write it, so this is checked on the posix backend only.)
  DiskFile writer;
  EXPECT_FALSE(writer.Open(name.c_str(), nullptr, true));
#endif
  EXPECT_FALSE(DeleteByName(name.c_str(), nullptr));  // a read-only file refuses deletion
  EXPECT_TRUE(FileExists(name.c_str(), nullptr));
  // Clearing the read-only bit is what lets the next delete succeed.
  ASSERT_TRUE(ClearAttributes(name.c_str(), nullptr));
  EXPECT_EQ(GetAttributes(name.c_str(), nullptr) & kAttrReadOnly, 0u);
  EXPECT_TRUE(DeleteByName(name.c_str(), nullptr));
  EXPECT_FALSE(FileExists(name.c_str(), nullptr));
  // Once the file is gone, the lookup gives kInvalidAttributes, and both delete and set-attributes
  // fail on the missing name.
  EXPECT_EQ(GetAttributes(name.c_str(), nullptr), kInvalidAttributes);
  EXPECT_FALSE(DeleteByName(name.c_str(), nullptr));
  EXPECT_FALSE(SetAttributesByName(name.c_str(), nullptr, 0));
}

#ifndef _WIN32
// Windows has no links of this kind; on Linux a name is what its link points to, and a link that points
// nowhere is still a name that exists (as a file).
TEST_F(FsTest, AttributesThroughLinks) {
  // symlink needs the native path, so the backslashes from dir.Path become slashes. The link
  // targets are bare names, resolved in the same folder.
  std::string native = dir.Path("");
  for (char& c : native)
    if (c == '\\') c = '/';
  WriteFile(dir.Path("target.txt"), "x");
  ASSERT_EQ(CreateFolder(dir.Path("folder").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(SetAttributesByName(dir.Path("target.txt").c_str(), nullptr, kAttrReadOnly));
  struct Case {
    const char* link;
    const char* target;
    uint32_t attributes;  // of the name, masked to the directory and read-only bits
  } const cases[] = {
      {"to-file", "target.txt", kAttrReadOnly},
      {"to-folder", "folder", kAttrDirectory},
      {"to-nothing", "missing", 0},
  };
  // Each case makes its link, reads attributes through the link's name, then unlinks it before the
  // next case. A link to nothing still exists but has neither bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(symlink(c.target, (native + c.link).c_str()), 0);
    uint32_t attributes = GetAttributes(dir.Path(c.link).c_str(), nullptr);
    ASSERT_NE(attributes, kInvalidAttributes);
    EXPECT_EQ(attributes & (kAttrDirectory | kAttrReadOnly), c.attributes);
    EXPECT_TRUE(FileExists(dir.Path(c.link).c_str(), nullptr));
    unlink((native + c.link).c_str());
  }
  // Removes the read-only bit that was set on target.txt at the start.
  ClearAttributes(dir.Path("target.txt").c_str(), nullptr);
}
#endif

TEST_F(FsTest, SetTimeByNameKeepsAReadOnlyFileReadOnly) {
  std::string name = dir.Path("stamp.txt");
  WriteFile(name, "x");
  ASSERT_TRUE(SetAttributesByName(name.c_str(), nullptr, kAttrReadOnly));
  TimeStamp mtime = MakeTime(2001, 7, 15, 9, 30, 20);
  // The time must be set on a read-only file and the bit must remain afterwards.
  SetTimeByName(name.c_str(), &mtime, nullptr, nullptr);
  EXPECT_NE(GetAttributes(name.c_str(), nullptr) & kAttrReadOnly, 0u);
  FoundFile found;
  ASSERT_TRUE(FindFile(name.c_str(), nullptr, found));
  EXPECT_TRUE(SameTime(found.mtime, mtime)) << found.mtime.year << "-" << found.mtime.month << "-"
                                            << found.mtime.day << " " << found.mtime.hour << ":"
                                            << found.mtime.minute;
  // A folder's time can be set too.
  std::string folder = dir.Path("timed");
  ASSERT_EQ(CreateFolder(folder.c_str(), nullptr, 0), 0);
  SetTimeByName(folder.c_str(), &mtime, nullptr, nullptr);
  ASSERT_TRUE(FindFile(folder.c_str(), nullptr, found));
  EXPECT_TRUE(SameTime(found.mtime, mtime));
  // A name that does not exist changes nothing and leaves nothing behind.
  SetTimeByName(dir.Path("absent").c_str(), &mtime, nullptr, nullptr);
  EXPECT_FALSE(FileExists(dir.Path("absent").c_str(), nullptr));
}

TEST_F(FsTest, FullPathNameResolvesDotsAgainstTheCurrentFolder) {
  char out[kNameSize];
  // A relative name resolves against the current folder. The result ends in \x\y and starts with a
  // drive letter or a backslash.
  FullPathName("x\\y", out);
  std::string full = out;
  ASSERT_GT(full.size(), 4u);
  EXPECT_EQ(full.substr(full.size() - 4), "\\x\\y");
  EXPECT_TRUE(IsDriveLetterPath(out) || out[0] == '\\') << full;
  // ".." removes the component before it and "." disappears, leaving \b\c at the end.
  FullPathName("a\\..\\b\\.\\c", out);
  full = out;
  EXPECT_EQ(full.substr(full.size() - 4), "\\b\\c");
  std::string absolute = dir.Path("p\\..\\q");
  // An absolute name under the temporary folder collapses p\..\q to q.
  FullPathName(absolute.c_str(), out);
  EXPECT_EQ(std::string(out), dir.Path("q"));
  char same[kNameSize];
  StrCopy(same, dir.Path("r").c_str());
  // Source and destination are the same buffer, and the result still comes out whole.
  FullPathName(same, same);  // in place
  EXPECT_EQ(std::string(same), dir.Path("r"));
}

}  // namespace
