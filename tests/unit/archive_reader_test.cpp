/*
 * Tests for ArchiveReader that run it over archives built in memory by the fixture's builders
 * (Marker, Archive, EntryBlock, Block), some of them written to disk first. The tests check what
 * the reader records at each stage: the marker offset, the main header flags, each block header's
 * fields, names, times and attributes, and the results of the block searches. Most tests open
 * through the fixture's Open helper or OpenArchive, then step through blocks with ReadHeader and
 * SeekToNext. The reporter's collected lines and exit code, kept in the shared ui state, are
 * compared afterwards. HeaderBuffer's bounded field reads and its CRC range are tested directly at
 * the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_platform.h"
#include "archive_fixture.h"
#include "elf_image.h"
#include "platform/fs.h"

namespace {

using namespace archive_fixture;

// Wide names are copied into this string type so a whole name compares in one EXPECT_EQ.
typedef std::u16string W;

std::string Corrupt(const std::string& name) { return "The file \"" + name + "\" header is corrupt"; }

// ---- Marker search ----------------------------------------------------------------------------------------

struct MarkerCase {
  // Number of 0xCC filler bytes placed before the marker, which is also the offset where the
  // marker starts.
  size_t offset;
  bool found;
};

// Marker search: found at offset 0 or anywhere from 7 up to 524278, never at 1 to 6 or beyond that
// window.
class ArchiveMarkerTest : public ReaderTest {};

// Boundary cases: 1 to 6 and 524279 must fail while 0, 7 and 524278 succeed. Worked position for
// offset 100000: the 7-byte marker and the 13-byte main header put the first entry block at 100000
// + 7 + 13 = 100020.
TEST_F(ArchiveMarkerTest, MarkerIsFoundOnlyAtOffsetZeroOrSevenTo524278) {
  const MarkerCase cases[] = {{0, true},      {1, false},      {2, false},      {3, false},
                              {6, false},     {7, true},       {100000, true},  {524271, true},
                              {524278, true}, {524279, false}, {600000, false}};
  for (const MarkerCase& c : cases) {
    Bytes file(c.offset, 0xCC);
    // The first byte of the marker right before it must not confuse the scan.
    if (c.offset > 0) file[c.offset - 1] = Marker()[0];
    // One entry block after the filler, so a found marker can be followed by a real header read.
    Append(file, Archive({EntryBlock(Entry())}));
    ArchiveReader reader;
    EXPECT_EQ(Open(reader, file), c.found) << "marker at " << c.offset;
    if (!c.found) continue;
    EXPECT_EQ(reader.sfxOffset, c.offset);
    // The walk goes on right after the main header.
    EXPECT_GT(reader.ReadHeader(), 0u);
    EXPECT_EQ(reader.lastType, FileBlock);
    // The block position counts from the file start, so the filler length is included.
    EXPECT_EQ(reader.curBlockPos, static_cast<int64_t>(c.offset + 7 + 13));
  }
  // A missing marker is not an error line: every case runs without reported lines and ends with
  // exit code 0.
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

// A Linux module is an ELF image that may be larger than the block searched: the search then starts where
// its section table (or its last segment) ends. A header whose tables lie past the file's end is no image.
TEST_F(ArchiveMarkerTest, ArchiveAfterALargeExecutableImageIsFound) {
  // Each case joins the archive at imageEnd and expects the marker there when found. In the last
  // case the marker lies inside the first block, so that block's plain search finds it.
  struct Case {
    const char* what;
    uint64_t sectionTable;  // the file offset written into the header
    size_t imageEnd;        // where the archive is joined
    bool found;
  } cases[] = {
      {"section table at 600000", 600000, 600000 + 64, true},
      {"program segment up to 700000", 1000, 700000, true},
      {"tables past the end of the file", 9000000, 600000, false},
      {"small image, archive in the first block", 1000, 2000, true},
  };
  for (const Case& c : cases) {
    // Only the "program segment" case passes 700000 as the second argument; the other cases pass
    // 64.
    const std::string image =
        elf_test::ElfImage(c.sectionTable, c.sectionTable == 1000 && c.imageEnd == 700000 ? 700000 : 64, c.imageEnd);
    Bytes file(image.begin(), image.end());
    Append(file, Archive({EntryBlock(Entry())}));
    ArchiveReader reader;
    EXPECT_EQ(Open(reader, file), c.found) << c.what;
    // For a found archive the recorded offset must equal the image end exactly, not some later
    // match.
    if (c.found) EXPECT_EQ(reader.sfxOffset, c.imageEnd) << c.what;
  }
}

// Every prefix from 1 to kMarkerSize - 1 marker bytes at the very end of the file must fail.
TEST_F(ArchiveMarkerTest, MarkerCutByTheEndOfTheFileIsNotFound) {
  // Only bytes that were read take part in the comparison: a file that ends inside a marker, followed by
  // nothing, must not match however the unread part of the scan block happens to look.
  for (size_t kept = 1; kept < kMarkerSize; kept++) {
    Bytes file(1000, 0xCC);
    Bytes marker = Marker();
    file.insert(file.end(), marker.begin(), marker.begin() + kept);
    ArchiveReader reader;
    EXPECT_FALSE(Open(reader, file)) << kept;
  }
  // A marker near the end of the scanned range whose tail lies beyond the end of the file.
  Bytes file(524275, 0xCC);
  Bytes marker = Marker();
  // The 4 marker bytes start at 524275, inside the searched window (at most 524278), and the file
  // ends after 524279 bytes, so the rest of the marker was never read.
  file.insert(file.end(), marker.begin(), marker.begin() + 4);
  ArchiveReader reader;
  EXPECT_FALSE(Open(reader, file));
}

// Sizes 0, 1 and 6 are all shorter than the marker, and each must fail without a match.
TEST_F(ArchiveMarkerTest, FilesShorterThanAMarkerAreNotArchives) {
  for (size_t size : {0, 1, 6}) {
    ArchiveReader reader;
    EXPECT_FALSE(Open(reader, Bytes(size, 'Q'))) << size;
  }
}

// Scans the test executable itself in 1 MiB reads for the marker bytes.
TEST_F(ArchiveMarkerTest, RunningExecutableHoldsNoMarker) {
  // The module searches its own file; the engine linked into this executable must not carry the marker.
  char path[kNameSize];
  AppModulePath(path, sizeof(path));
  DiskFile self;
  ASSERT_TRUE(self.Open(path, nullptr));
  const Bytes marker = Marker();
  std::vector<uint8_t> block(1 << 20);
  // Holds the unsearched tail plus the new block, so a marker split across two reads is still
  // found.
  std::vector<uint8_t> carry;
  bool found = false;
  for (;;) {
    int32_t got = self.Read(block.data(), static_cast<uint32_t>(block.size()));
    if (got <= 0) break;
    carry.insert(carry.end(), block.begin(), block.begin() + got);
    if (std::search(carry.begin(), carry.end(), marker.begin(), marker.end()) != carry.end()) found = true;
    // Keeps only the last kMarkerSize - 1 bytes, or fewer if less is held. That is too short to
    // contain a whole marker that was already checked, but long enough to join one with the next
    // read.
    carry.erase(carry.begin(), carry.end() - std::min<size_t>(carry.size(), kMarkerSize - 1));
  }
  EXPECT_FALSE(found);
}

// ---- Main header --------------------------------------------------------------------------------------------

class ArchiveMainHeaderTest : public ReaderTest {};

// Each case checks that the raw flags are stored unchanged in main.flags and that the three
// derived booleans follow their own bits only.
TEST_F(ArchiveMainHeaderTest, FlagsAreTakenFromTheMainBlock) {
  struct Case {
    uint16_t flags;
    bool isVolume, isSolid, hasComment;
  } cases[] = {
      {0, false, false, false},
      {MainVolume, true, false, false},
      {MainSolid | MainNewNumbering, false, true, false},
      {MainOldComment, false, false, true},
      {MainVolume | MainSolid | 0x0004 | 0x0040 | 0x0100, true, true, false},
  };
  for (const Case& c : cases) {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Archive({}, c.flags))) << c.flags;
    EXPECT_EQ(reader.main.flags, c.flags);
    EXPECT_EQ(reader.isVolume, c.isVolume) << c.flags;
    EXPECT_EQ(reader.isSolid, c.isSolid) << c.flags;
    EXPECT_EQ(reader.hasComment, c.hasComment) << c.flags;
    EXPECT_FALSE(reader.encryptedHeaders);
  }
  EXPECT_TRUE(ErrorLines().empty());
}

// The same broken main header fails when broken headers are refused and is accepted when they are
// allowed. Its flags are still parsed in the second open (isSolid).
TEST_F(ArchiveMainHeaderTest, CorruptMainHeaderIsAcceptedOnlyWhenBrokenIsAllowed) {
  Bytes file = Marker();
  Append(file, MainHeaderBlock(MainSolid, 0, 0x0101));
  Append(file, EndHeaderBlock());
  {
    ArchiveReader reader;
    EXPECT_FALSE(Open(reader, file, false));
  }
  {
    ArchiveReader reader;
    EXPECT_TRUE(Open(reader, file, true));
    EXPECT_TRUE(reader.isSolid);
  }
  // Each open reports the corrupt main header once, giving two identical lines, yet neither open
  // changes the exit code.
  EXPECT_EQ(ErrorLines(), std::vector<std::string>(2, "The archive header is corrupt"));
  EXPECT_EQ(ExitCode(), 0);
}

// Encryption version 37 is one above the accepted limit. Open fails and leaves a Warning exit code
// with no error line, while 36 opens normally.
TEST_F(ArchiveMainHeaderTest, EncryptionVersionAbove36IsRefusedWithAWarning) {
  Bytes file = Marker();
  Append(file, MainHeaderBlock(MainEncryptVersion, 37));
  Append(file, EndHeaderBlock());
  ArchiveReader reader;
  EXPECT_FALSE(Open(reader, file));
  EXPECT_EQ(reader.main.encryptVersion, 37);
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), Warning);

  Bytes ok = Marker();
  Append(ok, MainHeaderBlock(MainEncryptVersion, 36));
  Append(ok, EndHeaderBlock());
  ArchiveReader second;
  EXPECT_TRUE(Open(second, ok));
  EXPECT_EQ(second.main.encryptVersion, 36);
}

TEST_F(ArchiveMainHeaderTest, EncryptedHeadersWithoutAPasswordStopTheRun) {
  // The first encrypted header asks for the password; a refused prompt closes the archive and ends the run
  // as cancelled (the process would end here; the test keeps it alive).
  std::string path = Write(Archive({EntryBlock(Entry())}, MainEncryptedHeaders));
  // Empties the stored password so the first encrypted header has to prompt for one.
  MemFill(ui.state.Password, 0, sizeof(ui.state.Password));
  ui.state.Reporter.breakExits = false;
  ArchiveReader reader;
  reader.OpenArchive(path.c_str(), nullptr);
  EXPECT_FALSE(reader.IsOpen());
  // Exactly one prompt is recorded, and it names the archive's path.
  EXPECT_EQ(ui.calls, std::vector<std::string>{"password:" + path});
  // CancelState 1 is the cancelled-run state that the refused prompt leaves.
  EXPECT_EQ(ui.state.CancelState, 1);
  EXPECT_TRUE(ErrorLines().empty());
}

// The main header needs 13 bytes without extra flags. Each case declares a size too short for the
// fields its flags announce, for example 13 with MainEncryptVersion, which needs one more byte.
TEST_F(ArchiveMainHeaderTest, MainHeaderTooShortForItsFieldsIsCorrupt) {
  struct Case {
    uint16_t flags;
    int headSize;
  } cases[] = {{0, 7}, {0, 12}, {MainEncryptVersion, 13}, {MainOldComment | MainEncryptVersion, 14}};
  for (const Case& c : cases) {
    // Reporter and lines are reset per case so ErrorLines holds only this case's report.
    ui.state.Reporter.Reset();
    ui.lines.clear();
    Bytes body;
    // Two zero fields and the encryption version 36: 7 body bytes before resizing.
    Put16(body, 0);
    Put32(body, 0);
    body.push_back(36);
    // Block adds the 7-byte base header, so the body is cut to headSize - 7. For headSize 7 it is
    // empty, and for 12 it keeps 5 of the 6 fixed field bytes.
    body.resize(static_cast<size_t>(c.headSize) - 7);
    Bytes file = Marker();
    Append(file, Block(MainBlock, c.flags, body));
    Append(file, EndHeaderBlock());
    ArchiveReader reader;
    // Even with broken headers allowed, a main header too short for its fields fails Open and
    // exits with CrcError, unlike the CRC-only breakage above.
    EXPECT_FALSE(Open(reader, file, true)) << c.headSize;
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("???")}) << c.headSize;
    EXPECT_EQ(ExitCode(), CrcError);
  }
}

// An end block straight after the marker is refused, even when broken headers are allowed.
TEST_F(ArchiveMainHeaderTest, FirstBlockThatIsNotAMainBlockIsRefused) {
  Bytes file = Marker();
  Append(file, EndHeaderBlock());
  ArchiveReader reader;
  EXPECT_FALSE(Open(reader, file, true));
}

// A missing file and a file with no marker each give one reporter line and leave the exit code at
// 0.
TEST_F(ArchiveMainHeaderTest, OpenArchiveReportsUnopenableAndForeignFiles) {
  ArchiveReader missing;
  EXPECT_FALSE(missing.OpenArchive("archive_test_no_such_file.quv", nullptr));
  std::string foreign = Write(Bytes(5000, 'x'));
  ArchiveReader notArchive;
  EXPECT_FALSE(notArchive.OpenArchive(foreign.c_str(), nullptr));
  EXPECT_FALSE(notArchive.IsOpen());
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"Cannot open archive_test_no_such_file.quv",
                                                    "The archive is either in unknown format or damaged"}));
  EXPECT_EQ(ExitCode(), 0);

  std::string good = Write(Archive({}));
  ArchiveReader reader;
  EXPECT_TRUE(reader.OpenArchive(good.c_str(), nullptr));
  EXPECT_TRUE(reader.IsOpen());
}

// CheckArchive returns true for an open archive. For a non-archive it ends the process with
// FatalError, so that half runs inside EXPECT_EXIT.
TEST_F(ArchiveMainHeaderTest, CheckArchiveEndsTheProcessWhenTheFileIsNoArchive) {
  std::string foreign = Write(Bytes(100, 'x'));
  std::string good = Write(Archive({}));
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(good.c_str(), nullptr));
  EXPECT_TRUE(reader.CheckArchive(false));
  EXPECT_EXIT(
      {
        ArchiveReader other;
        other.Open(foreign.c_str(), nullptr);
        other.CheckArchive(false);
      },
      ::testing::ExitedWithCode(FatalError), "");
}

// Opening looks past the main header for a sub-block named exactly "CMT". It may follow other
// sub-blocks such as ACL, but a lower-case name or a file block in front of it means no comment.
TEST_F(ArchiveMainHeaderTest, CommentSubBlockRightAfterTheMainBlockIsNoticed) {
  Entry cmt;
  cmt.type = SubBlock;
  cmt.name = "CMT";
  cmt.data = {'h', 'i'};
  Entry acl = cmt;
  acl.name = "ACL";
  Entry cmtLower = cmt;
  cmtLower.name = "cmt";
  struct Case {
    std::vector<Bytes> blocks;
    bool hasComment;
  } cases[] = {
      {{EntryBlock(acl), EntryBlock(cmt), EntryBlock(Entry())}, true},
      {{EntryBlock(cmtLower)}, false},
      {{EntryBlock(Entry()), EntryBlock(cmt)}, false},
  };
  for (const Case& c : cases) {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Archive(c.blocks)));
    EXPECT_EQ(reader.hasComment, c.hasComment);
    // The look-ahead leaves the reader where the main header ended.
    EXPECT_EQ(reader.curBlockPos, 7);
    EXPECT_EQ(reader.nextBlockPos, 20);
    EXPECT_GT(reader.ReadHeader(), 0u);
    EXPECT_EQ(reader.curBlockPos, 20);
  }
}

// ---- File and sub-block headers -----------------------------------------------------------------------------

class ArchiveHeaderTest : public ReaderTest {
 protected:
  // Opens an archive holding `blocks` and reads the first of them. Opening already looks at the blocks after
  // the main header (for a comment) and reports what it finds there; only the reports of this read count.
  uint32_t ReadFirst(ArchiveReader& reader, const std::vector<Bytes>& blocks, bool withEnd = true) {
    // Open already read the blocks after the main header, so the reports and the broken flag it
    // left are cleared before the measured read.
    if (!Open(reader, Archive(blocks, 0, withEnd))) {
      ADD_FAILURE() << "not an archive";
      return 0;
    }
    ui.lines.clear();
    ui.state.Reporter.Reset();
    reader.brokenHeader = false;
    // ReadHeader returns the header size read, or 0 when the walk stops.
    return reader.ReadHeader();
  }
};

// The DOS time packs year-1980, month, day, hour, minute and seconds/2. Here that is 44 + 1980 =
// 2024, 7, 15, 13, 45 and 29 * 2 = 58, which the mtime checks trace.
TEST_F(ArchiveHeaderTest, FileBlockFieldsAreRead) {
  Entry e;
  e.flags = EntrySolid;
  e.hostOs = 2;
  e.dosTime = (44u << 25) | (7u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 29u;
  e.unpVersion = 29;
  e.method = 0x33;
  e.name = "docs/readme.txt";
  e.attributes = 0x21;
  e.data = Bytes(300, 0x5A);
  ArchiveReader reader;
  const Bytes block = EntryBlock(e);
  // The header size is the block minus its packed data, since the builder appends the data after
  // the header.
  const uint32_t headSize = static_cast<uint32_t>(block.size() - e.data.size());
  EXPECT_EQ(ReadFirst(reader, {block}), headSize);
  EXPECT_EQ(reader.lastType, FileBlock);
  const EntryHeader& h = reader.entry;
  EXPECT_EQ(h.headSize, headSize);
  EXPECT_EQ(h.flags, EntrySolid);
  EXPECT_EQ(h.packSize, 300u);
  EXPECT_EQ(h.unpSize, 300u);
  EXPECT_EQ(h.hostOs, 2);
  EXPECT_EQ(h.fileCrc, Crc32(e.data.data(), e.data.size()));
  EXPECT_EQ(h.dosTime, e.dosTime);
  EXPECT_EQ(h.unpVersion, 29);
  EXPECT_EQ(h.method, 0x33);
  // nameSize counts the stored field, which keeps forward slashes; the stored name has them turned
  // into backslashes.
  EXPECT_EQ(h.nameSize, 15);
  EXPECT_EQ(h.attributes, 0x21u);
  EXPECT_STREQ(h.name, "docs\\readme.txt");
  EXPECT_EQ(h.wideName[0], 0);
  EXPECT_EQ(h.mtime.year, 2024);
  EXPECT_EQ(h.mtime.month, 7);
  EXPECT_EQ(h.mtime.day, 15);
  EXPECT_EQ(h.mtime.hour, 13);
  EXPECT_EQ(h.mtime.minute, 45);
  EXPECT_EQ(h.mtime.second, 58);
  EXPECT_EQ(h.ctime.year, 0);
  EXPECT_EQ(h.atime.year, 0);
  EXPECT_EQ(h.arctime.year, 0);
  EXPECT_EQ(reader.curBlockPos, 20);
  // The next block starts after the header and the 300 packed bytes, both counted from the first
  // entry at offset 20.
  EXPECT_EQ(reader.nextBlockPos, static_cast<int64_t>(20 + block.size()));
  EXPECT_EQ(reader.Tell(), static_cast<int64_t>(20 + headSize));  // right after the header
  EXPECT_EQ(reader.lastHeaderCrc, h.headCrc);
  EXPECT_FALSE(reader.brokenHeader);
  reader.SeekToNext();
  EXPECT_GT(reader.ReadHeader(), 0u);
  EXPECT_EQ(reader.lastType, EndBlock);
  reader.SeekToNext();
  EXPECT_EQ(reader.ReadHeader(), 0u);  // the clean end of the file
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

// Without EntryLargeSizes an unpacked low half of 0xFFFFFFFF becomes 0x7FFFFFFF00000000, while
// 0xFFFFFFFE stays as is. With the flag, the high halves are shifted up 32 bits, so high 0x1 and
// low 0x10 give 0x100000010.
TEST_F(ArchiveHeaderTest, SizesWithHighHalvesAndTheUnknownSizeRule) {
  struct Case {
    uint16_t flags;
    uint32_t packLow, unpLow, packHigh, unpHigh;
    uint64_t pack, unp;
  } cases[] = {
      {0, 10, 0xFFFFFFFFu, 0, 0, 10, 0x7FFFFFFF00000000ull},
      {0, 10, 0xFFFFFFFEu, 0, 0, 10, 0xFFFFFFFEull},
      {EntryLargeSizes, 10, 0xFFFFFFFFu, 0, 0, 10, 0xFFFFFFFFull},
      {EntryLargeSizes, 0x10, 0x20, 0x1, 0x2, 0x100000010ull, 0x200000020ull},
      {EntryLargeSizes, 0, 0, 0x12345, 0x7FFFFFFF, 0x1234500000000ull, 0x7FFFFFFF00000000ull},
  };
  for (const Case& c : cases) {
    Entry e;
    e.flags = c.flags;
    e.sizesFromData = false;
    e.packLow = c.packLow;
    e.unpLow = c.unpLow;
    e.packHigh = c.packHigh;
    e.unpHigh = c.unpHigh;
    e.crcFromData = false;
    ArchiveReader reader;
    const uint32_t size = ReadFirst(reader, {EntryBlock(e)}, false);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(reader.entry.packSize, c.pack);
    EXPECT_EQ(reader.entry.unpSize, c.unp);
    // The next block position uses the full 64-bit packed size, for example 20 + size +
    // 0x1234500000000 in the last case.
    EXPECT_EQ(reader.nextBlockPos, static_cast<int64_t>(20 + size + c.pack));
  }
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

// Both packed halves set to all ones put the block's end past any file position. ReadHeader
// returns 0, marks the header broken and exits with CrcError.
TEST_F(ArchiveHeaderTest, BlockEndingPastAnyFilePositionIsCorrupt) {
  Entry e;
  e.flags = EntryLargeSizes;
  e.sizesFromData = false;
  e.packLow = 0xFFFFFFFFu;
  e.packHigh = 0xFFFFFFFFu;
  e.crcFromData = false;
  ArchiveReader reader;
  EXPECT_EQ(ReadFirst(reader, {EntryBlock(e)}), 0u);
  EXPECT_TRUE(reader.brokenHeader);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("???")});
  EXPECT_EQ(ExitCode(), CrcError);
}

// The stored header CRC is made to differ from the computed one. The fields are still parsed and
// used, the report names the entry, and the exit code is only Warning.
TEST_F(ArchiveHeaderTest, FileHeaderCrcMismatchIsReportedAndTheHeaderStillUsed) {
  Entry e;
  e.name = "dir/file.txt";
  e.data = {1, 2, 3};
  e.crcDelta = 0x0040;
  ArchiveReader reader;
  EXPECT_GT(ReadFirst(reader, {EntryBlock(e), EntryBlock(Entry())}), 0u);
  EXPECT_TRUE(reader.brokenHeader);
  EXPECT_STREQ(reader.entry.name, "dir\\file.txt");
  EXPECT_EQ(reader.entry.packSize, 3u);
  EXPECT_NE(reader.lastHeaderCrc, reader.entry.headCrc);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("dir\\file.txt")});
  EXPECT_EQ(ExitCode(), Warning);
  // The walk goes on.
  reader.SeekToNext();
  EXPECT_GT(reader.ReadHeader(), 0u);
  // The default Entry's name, so the second block was read after the broken one.
  EXPECT_STREQ(reader.entry.name, "file.txt");
}

TEST_F(ArchiveHeaderTest, FileHeaderCrcMessageShowsTheNameInTheAnsiCodePage) {
  Entry e;
  e.name = "caf\x82.txt";  // OEM 437: 0x82 is e-acute, 0xE9 in code page 1252
  e.crcDelta = 1;
  ArchiveReader reader;
  EXPECT_GT(ReadFirst(reader, {EntryBlock(e)}), 0u);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("caf\xE9.txt")});
}

TEST_F(ArchiveHeaderTest, SubBlockCrcMismatchMarksItsName) {
  Entry e;
  e.type = SubBlock;
  e.name = "ACL";
  e.crcDelta = 0x8000;
  ArchiveReader reader;
  EXPECT_GT(ReadFirst(reader, {EntryBlock(e)}), 0u);
  EXPECT_EQ(reader.lastType, SubBlock);
  EXPECT_STREQ(reader.sub.name, "ACL- ???");
  EXPECT_TRUE(reader.brokenHeader);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("ACL- ???")});
  EXPECT_EQ(ExitCode(), Warning);
}

// A 2000-byte name is cut so that 1018 name bytes plus the 5-byte mark make 1023 characters, the
// same length limit the long-name test shows for plain names.
TEST_F(ArchiveHeaderTest, LongSubBlockNameKeepsTheMarkWithinTheBuffer) {
  Entry e;
  e.type = SubBlock;
  e.name = std::string(2000, 'S');
  e.crcDelta = 1;
  ArchiveReader reader;
  EXPECT_GT(ReadFirst(reader, {EntryBlock(e)}), 0u);
  EXPECT_EQ(std::string(reader.sub.name), std::string(1018, 'S') + "- ???");
}

TEST_F(ArchiveHeaderTest, PartialCrcFlagLeavesTrailingHeaderBytesOut) {
  // The stored CRC covers the parsed fields only; with flag 0x0008 that matches, without it the whole header
  // is checked and the same bytes fail.
  struct Case {
    uint16_t flags;
    bool fails;
  } cases[] = {{EntryPartialCrc, false}, {0, true}};
  for (const Case& c : cases) {
    ui.state.Reporter.Reset();
    ui.lines.clear();
    Entry e;
    e.flags = EntryPartialCrc;  // the builder computes the CRC over the parsed part
    e.trailing = {9, 8, 7, 6};
    Bytes block = EntryBlock(e);
    block[3] = static_cast<uint8_t>(c.flags);  // then the stored flags decide what the reader checks
    block[4] = static_cast<uint8_t>(c.flags >> 8);
    // Flags are part of the CRC: recompute the partial CRC with the final flags.
    const uint16_t crc = Crc16(block.data() + 2, block.size() - 2 - e.trailing.size());
    // The CRC is stored low byte first, like every other multi-byte field here.
    block[0] = static_cast<uint8_t>(crc);
    block[1] = static_cast<uint8_t>(crc >> 8);
    ArchiveReader reader;
    EXPECT_GT(ReadFirst(reader, {block}), 0u);
    EXPECT_EQ(reader.brokenHeader, c.fails) << c.flags;
    EXPECT_EQ(ExitCode(), c.fails ? Warning : 0) << c.flags;
    // lastHeaderCrc is always the CRC of the whole header.
    EXPECT_EQ(reader.lastHeaderCrc, Crc16(block.data() + 2, block.size() - 2));
  }
}

// Any declared header size from 0 to 6 is below the 7-byte base header. The walk stops with 0, a
// corrupt report and CrcError.
TEST_F(ArchiveHeaderTest, HeadSizeBelowSevenStopsTheWalk) {
  for (int headSize = 0; headSize < 7; headSize++) {
    ui.state.Reporter.Reset();
    ui.lines.clear();
    ArchiveReader reader;
    EXPECT_EQ(ReadFirst(reader, {Block(0x7C, 0, {}, 0, 0, headSize)}), 0u) << headSize;
    EXPECT_TRUE(reader.brokenHeader);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("???")}) << headSize;
    EXPECT_EQ(ExitCode(), CrcError);
  }
}

// Only 1 to 6 bytes of the base header exist and no end block follows, so each cut must read as
// corrupt.
TEST_F(ArchiveHeaderTest, BaseHeaderCutShortByTheEndOfTheFileIsCorrupt) {
  const Bytes file = EntryBlock(Entry());
  for (size_t kept = 1; kept < 7; kept++) {
    ui.state.Reporter.Reset();
    ui.lines.clear();
    ArchiveReader reader;
    EXPECT_EQ(ReadFirst(reader, {Bytes(file.begin(), file.begin() + kept)}, false), 0u) << kept;
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("???")}) << kept;
    EXPECT_EQ(ExitCode(), CrcError);
  }
}

TEST_F(ArchiveHeaderTest, HeaderTooShortForItsFieldsIsCorrupt) {
  Entry shortFile;
  shortFile.headSizeOverride = 20;  // the fixed fields need 32 bytes
  Entry nameOutside;
  nameOutside.name = "a-rather-long-name.txt";
  // 32 fixed bytes plus 4 leave no room for the 22-byte name.
  nameOutside.headSizeOverride = 32 + 4;
  Entry noHighSizes;
  noHighSizes.flags = EntryLargeSizes;
  // 32 bytes hold the fixed fields but not the two 4-byte high size halves the flag announces.
  noHighSizes.headSizeOverride = 32;
  Entry noSalt;
  noSalt.flags = EntrySalt;
  // Room for the fixed fields and the name, but none for the 8-byte salt.
  noSalt.headSizeOverride = static_cast<int>(32 + noSalt.name.size());
  Entry noTimes;
  noTimes.flags = EntryExtTime;
  noTimes.extTime = {0x00, 0x88, 1, 2};  // creation time announced, 2 of its 4 bytes present
  // The last three blocks are also too short: 2 bytes for the 4-byte data CRC, 1 byte for the
  // 2-byte volume number, and 3 bytes for the 4-byte data size.
  const std::vector<Bytes> cases = {
      EntryBlock(shortFile),
      EntryBlock(nameOutside),
      EntryBlock(noHighSizes),
      EntryBlock(noSalt),
      EntryBlock(noTimes),
      Block(EndBlock, EndDataCrc, {1, 2}),
      Block(EndBlock, EndVolumeNumber, {1}),
      Block(0x7C, BlockHasDataSize, {1, 2, 3}),
  };
  for (size_t i = 0; i < cases.size(); i++) {
    ui.state.Reporter.Reset();
    ui.lines.clear();
    ArchiveReader reader;
    EXPECT_EQ(ReadFirst(reader, {cases[i]}), 0u) << i;
    EXPECT_TRUE(reader.brokenHeader) << i;
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("???")}) << i;
    EXPECT_EQ(ExitCode(), CrcError) << i;
  }
}

TEST_F(ArchiveHeaderTest, HeaderCutByTheEndOfTheFileIsCorrupt) {
  Entry e;
  e.name = "some/longer/name.txt";
  const Bytes block = EntryBlock(e);
  ArchiveReader reader;
  // Dropping 5 bytes from a block with no data cuts into the header itself, so this is a corrupt
  // header, not an early end.
  EXPECT_EQ(ReadFirst(reader, {Bytes(block.begin(), block.end() - 5)}, false), 0u);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{Corrupt("???")});
  EXPECT_EQ(ExitCode(), CrcError);
}

// Here the header is complete and only the packed data is short. The header reads fine, and the
// following read reports "Unexpected end of archive" with Warning, not CrcError.
TEST_F(ArchiveHeaderTest, FileEndingInsideTheChainIsAnUnexpectedEnd) {
  Entry e;
  e.data = Bytes(100, 7);
  Bytes block = EntryBlock(e);
  block.resize(block.size() - 40);  // the packed data is cut short
  ArchiveReader reader;
  EXPECT_GT(ReadFirst(reader, {block}, false), 0u);
  reader.SeekToNext();
  EXPECT_EQ(reader.ReadHeader(), 0u);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Unexpected end of archive"});
  EXPECT_EQ(ExitCode(), Warning);
}

// End block fields are read only when their flag is set and otherwise stay 0.
TEST_F(ArchiveHeaderTest, EndBlockFields) {
  struct Case {
    uint16_t flags;
    uint32_t dataCrc;
    uint16_t volumeNumber;
  } cases[] = {{0, 0, 0},
               {EndNextVolume, 0, 0},
               {EndDataCrc, 0x12345678, 0},
               {EndVolumeNumber, 0, 3},
               {EndDataCrc | EndVolumeNumber, 0x12345678, 3}};
  for (const Case& c : cases) {
    ArchiveReader reader;
    ASSERT_GT(ReadFirst(reader, {EndHeaderBlock(c.flags)}, false), 0u);
    EXPECT_EQ(reader.lastType, EndBlock);
    EXPECT_EQ(reader.end.flags, c.flags);
    EXPECT_EQ(reader.end.dataCrc, c.dataCrc);
    EXPECT_EQ(reader.end.volumeNumber, c.volumeNumber);
  }
}

// A block of unknown type with a data size skips its 10 data bytes as well. Plain unknown blocks
// and old comment blocks are skipped by their header size, and the entry after them is still
// reached.
TEST_F(ArchiveHeaderTest, OtherBlocksAreSkippedWithTheirData) {
  Bytes withData;
  Put32(withData, 10);
  Bytes unknown = Block(0x7C, BlockHasDataSize, withData);
  Append(unknown, Bytes(10, 0xEE));
  Bytes plain = Block(0x79, 0, {5, 5, 5});
  Bytes oldComment = Block(OldCommentBlock, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Entry e;
  e.name = "after.txt";
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, Archive({unknown, plain, oldComment, EntryBlock(e)})));
  const uint8_t types[] = {0x7C, 0x79, OldCommentBlock, FileBlock, EndBlock};
  for (uint8_t type : types) {
    ASSERT_GT(reader.ReadHeader(), 0u);
    EXPECT_EQ(reader.lastType, type);
    reader.SeekToNext();
  }
  EXPECT_STREQ(reader.entry.name, "after.txt");
  // After the end block the file ends, and that clean stop reports nothing.
  EXPECT_EQ(reader.ReadHeader(), 0u);
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

// A sub-block's data area is copied exactly into subData, and the salt that follows is read into
// its own 8 bytes.
TEST_F(ArchiveHeaderTest, SubBlockDataAreaAndSalt) {
  Entry e;
  e.type = SubBlock;
  e.flags = EntrySalt;
  e.name = "STM";
  e.subArea = {':', 0, 's', 0, 0, 0};
  e.salt = {1, 2, 3, 4, 5, 6, 7, 8};
  e.data = {'x'};
  ArchiveReader reader;
  ASSERT_GT(ReadFirst(reader, {EntryBlock(e)}), 0u);
  EXPECT_STREQ(reader.sub.name, "STM");
  EXPECT_EQ(Bytes(reader.sub.subData.Data(), reader.sub.subData.Data() + reader.sub.subData.Size()), e.subArea);
  EXPECT_EQ(Bytes(reader.sub.salt, reader.sub.salt + 8), e.salt);
  EXPECT_EQ(reader.sub.packSize, 1u);

  // Without a data area the array is emptied; with high size halves the area starts 8 bytes later.
  Entry plain;
  // The high size halves add 8 bytes before the area, yet the two area bytes are still found.
  plain.type = SubBlock;
  plain.flags = EntryLargeSizes;
  plain.name = "ACL";
  plain.subArea = {7, 7};
  Entry empty;
  empty.type = SubBlock;
  empty.name = "CMT";
  ArchiveReader second;
  ASSERT_TRUE(Open(second, Archive({EntryBlock(plain), EntryBlock(empty)})));
  ASSERT_GT(second.ReadHeader(), 0u);
  EXPECT_EQ(second.sub.subData.Size(), 2u);
  EXPECT_EQ(second.sub.subData[0], 7);
  second.SeekToNext();
  ASSERT_GT(second.ReadHeader(), 0u);
  // Reading the second sub-block, which has no area, shrinks the array that held 2 bytes from the
  // first one.
  EXPECT_EQ(second.sub.subData.Size(), 0u);
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ArchiveHeaderTest, ExtendedTimes) {
  // DOS base time: 40 + 1980 = 2020 and 5 * 2 = 10 seconds. The extended record adds 1 second, so
  // mtime.second is 11.
  const uint32_t dosTime = (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 5u;
  const uint32_t ctimeDos = (41u << 25) | (6u << 21) | (7u << 16) | (8u << 11) | (9u << 5) | 10u;
  const uint32_t arcDos = (42u << 25) | (11u << 21) | (12u << 16) | (13u << 11) | (14u << 5) | 15u;
  // Each 4-bit group of the flag word describes one time, from the top nibble down. 0xF is present
  // (8), +1 s (4) and 3 fraction bytes (3); 0x9 is present with 1 byte; 0x0 is absent; 0x8 is
  // present with no fraction.
  Bytes times;
  // modification: present, +1 s, 3 fraction bytes; creation: present, 1 byte; access: absent;
  // archiving: present, no fraction.
  Put16(times, (0xF << 12) | (0x9 << 8) | (0x0 << 4) | 0x8);
  Append(times, Bytes{0x01, 0x02, 0x03});
  Put32(times, ctimeDos);
  times.push_back(0xAB);
  Put32(times, arcDos);
  Entry e;
  e.flags = EntryExtTime;
  e.dosTime = dosTime;
  e.extTime = times;
  Entry plain;  // a following header without extended times clears them
  ArchiveReader reader;
  ASSERT_GT(ReadFirst(reader, {EntryBlock(e), EntryBlock(plain)}), 0u);
  const EntryHeader& h = reader.entry;
  EXPECT_EQ(h.mtime.year, 2020);
  EXPECT_EQ(h.mtime.second, 11);
  // Fraction bytes are read low first into the top of a 3-byte value: 01 02 03 gives 0x030201, and
  // a single byte 0xAB lands high as 0xAB0000.
  EXPECT_EQ(h.mtime.fraction, 0x030201);
  EXPECT_EQ(h.ctime.year, 2021);
  EXPECT_EQ(h.ctime.month, 6);
  // The creation time's own DOS value gives 41 + 1980 = 2021 and 10 * 2 = 20 seconds, with no +1
  // for this time.
  EXPECT_EQ(h.ctime.second, 20);
  EXPECT_EQ(h.ctime.fraction, 0xAB0000);
  EXPECT_EQ(h.atime.year, 0);
  EXPECT_EQ(h.arctime.year, 2022);
  EXPECT_EQ(h.arctime.minute, 14);
  EXPECT_EQ(h.arctime.fraction, 0);
  EXPECT_FALSE(reader.brokenHeader);
  reader.SeekToNext();
  ASSERT_GT(reader.ReadHeader(), 0u);
  EXPECT_EQ(reader.entry.ctime.year, 0);
  EXPECT_EQ(reader.entry.arctime.year, 0);
}

// ---- Names ---------------------------------------------------------------------------------------------------

struct NameCase {
  // Describes the case for failure messages.
  const char* what;
  uint16_t flags;
  std::string field;
  std::string name;  // expected 8-bit name (OEM code page)
  W wide;            // expected wide name
  // True when a wide name resulted. The reader clears EntryUnicodeName when nothing wide could be
  // decoded.
  bool keepsUnicodeFlag;
};

class ArchiveNameTest : public ReaderTest {};

// The 8-bit name always ends at the first zero byte of the field. Without the Unicode flag the
// rest is ignored, and with it the rest is decoded into the wide name.
TEST_F(ArchiveNameTest, EntryNames) {
  const NameCase cases[] = {
      {"plain name with slashes", 0, "dir/sub/file.txt", "dir\\sub\\file.txt", u"", false},
      {"bytes after a zero without the Unicode flag", 0, std::string("ab\0\x04\x00", 5), "ab", u"", false},
      {"UTF-8 field", EntryUnicodeName, "Caf\xC3\xA9/menu.txt", "Caf\x82\\menu.txt", u"Caf\u00E9\\menu.txt",
       true},
      {"UTF-8 field with a character outside the ANSI code page", EntryUnicodeName, "\xD0\x96.txt", "?.txt",
       u"\u0416.txt", true},
      {"compact field", EntryUnicodeName, std::string("dir/?.txt\0\x04\xDC\x02\x30\x02", 15), "dir\\?.txt",
       u"dir\\\u0430.txt", true},
      {"compact field with the high byte only", EntryUnicodeName, std::string("abc\0\x04", 5), "abc", u"",
       false},
      {"compact field with nothing after the zero", EntryUnicodeName, std::string("abc\0", 4), "abc", u"", false},
      {"UTF-8 field that decodes to nothing", EntryUnicodeName, "\x80" "abc", "", u"", false},
  };
  for (const NameCase& c : cases) {
    Entry e;
    e.flags = c.flags;
    e.name = c.field;
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Archive({EntryBlock(e)}))) << c.what;
    ASSERT_GT(reader.ReadHeader(), 0u) << c.what;
    EXPECT_EQ(std::string(reader.entry.name), c.name) << c.what;
    EXPECT_EQ(W(reader.entry.wideName), c.wide) << c.what;
    EXPECT_EQ((reader.entry.flags & EntryUnicodeName) != 0, c.keepsUnicodeFlag) << c.what;
    // nameSize stays the whole field size, including any bytes after the zero.
    EXPECT_EQ(reader.entry.nameSize, c.field.size()) << c.what;
  }
  EXPECT_TRUE(ErrorLines().empty());
}

// Sub-block names are taken raw: the slash stays, and no wide name is made even with the Unicode
// flag.
TEST_F(ArchiveNameTest, SubBlockNamesAreNotDecodedOrConverted) {
  Entry e;
  e.type = SubBlock;
  e.flags = EntryUnicodeName;
  e.name = "a/b";
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, Archive({EntryBlock(e)})));
  ASSERT_GT(reader.ReadHeader(), 0u);
  EXPECT_STREQ(reader.sub.name, "a/b");
  EXPECT_EQ(reader.sub.wideName[0], 0);
}

// Long name fields are cut to the buffers, yet the salt after them still matches, so the rest of
// the field is passed over by its declared size without the header counting as broken.
TEST_F(ArchiveNameTest, LongNameFieldsAreCutAndTheFollowingFieldsStillFound) {
  struct Case {
    size_t fieldSize;
    uint16_t flags;
    size_t nameLength;
    size_t wideLength;
  } cases[] = {
      {1023, EntryUnicodeName, 1022, 1022},  // UTF-8: one place is kept for the terminator
      {2000, 0, 1023, 0},
      {2000, EntryUnicodeName, 1022, 1022},
      {5000, 0, 1023, 0},  // past the 4095 bytes taken; the rest of the field is passed over
      {5000, EntryUnicodeName, 1023, 0},
  };
  for (const Case& c : cases) {
    Entry e;
    e.flags = static_cast<uint16_t>(c.flags | EntrySalt);
    e.name = std::string(c.fieldSize, 'n');
    e.salt = {1, 2, 3, 4, 5, 6, 7, 8};
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Archive({EntryBlock(e)}))) << c.fieldSize;
    ASSERT_GT(reader.ReadHeader(), 0u) << c.fieldSize;
    EXPECT_EQ(std::string(reader.entry.name).size(), c.nameLength) << c.fieldSize;
    EXPECT_EQ(W(reader.entry.wideName).size(), c.wideLength) << c.fieldSize;
    EXPECT_EQ(Bytes(reader.entry.salt, reader.entry.salt + 8), e.salt) << c.fieldSize;
    EXPECT_FALSE(reader.brokenHeader) << c.fieldSize;
  }
}

// ---- Directories, labels and attributes ------------------------------------------------------------------------

TEST_F(ArchiveHeaderTest, DirectoriesLabelsAndAttributes) {
  // Whether an entry is a directory or a label depends on the version, the host system, the flags
  // and the attributes. ConvertAttributes then maps the stored attributes into the 0x10 folder /
  // 0x20 file form.
  struct Case {
    const char* what;
    uint8_t unpVersion, hostOs;
    uint16_t flags;
    uint32_t attributes;
    bool isDirectory, isLabel;
    uint32_t readAttributes, convertedAttributes;
  } cases[] = {
      {"old archive marks folders by attribute", 15, 0, 0, 0x10, true, false, 0x10, 0x10},
      {"newer archive needs the flags", 29, 0, 0, 0x10, false, false, 0x10, 0x10},
      {"directory flags", 29, 2, EntryDirectory, 0x10, true, false, 0x10, 0x10},
      {"two of the three bits are no directory", 29, 2, 0x00C0, 0x20, false, false, 0x20, 0x20},
      {"unix folder", 29, 3, EntryDirectory, 0x41ED, true, false, 0x41ED, 0x10},
      {"unix file", 29, 3, 0, 0x81A4, false, false, 0x81A4, 0x20},
      {"system 6 file", 29, 6, 0, 0x1234, false, false, 0x20, 0x20},
      {"system 7 folder", 29, 7, EntryDirectory, 0x1234, true, false, 0x10, 0x10},
      {"label", 29, 1, 0, 0x08, false, true, 0x08, 0x08},
      {"label bit from another system", 29, 3, 0, 0x08, false, false, 0x08, 0x20},
  };
  for (const Case& c : cases) {
    Entry e;
    e.unpVersion = c.unpVersion;
    e.hostOs = c.hostOs;
    e.flags = c.flags;
    e.attributes = c.attributes;
    ArchiveReader reader;
    ASSERT_GT(ReadFirst(reader, {EntryBlock(e)}), 0u) << c.what;
    EXPECT_EQ(reader.IsDirectory(), c.isDirectory) << c.what;
    EXPECT_EQ(reader.IsLabel(), c.isLabel) << c.what;
    EXPECT_EQ(reader.entry.attributes, c.readAttributes) << c.what;
    reader.ConvertAttributes();
    EXPECT_EQ(reader.entry.attributes, c.convertedAttributes) << c.what;
  }
}

// ---- Searching ------------------------------------------------------------------------------------------------

TEST_F(ArchiveHeaderTest, SearchBlockAndSearchSubBlock) {
  // SearchBlock and SearchSubBlock walk forward from the current position. They return the header
  // size of a match, or 0 when they reach an end block or the end of the file.
  Entry acl;
  acl.type = SubBlock;
  acl.name = "ACL";
  Entry stm = acl;
  stm.name = "STM";
  Entry file;
  file.name = "f.txt";
  file.data = Bytes(50, 1);
  Bytes unknown = Block(0x7C, 0, {});
  // The unknown block, the ACL sub-block and the file block sit in front of the STM sub-block, so
  // each search has to skip blocks of other types.
  const Bytes archive = Archive({unknown, EntryBlock(acl), EntryBlock(file), EntryBlock(stm)});
  {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, archive));
    EXPECT_GT(reader.SearchBlock(FileBlock), 0u);
    EXPECT_STREQ(reader.entry.name, "f.txt");
    reader.SeekToNext();
    EXPECT_GT(reader.SearchSubBlock("STM"), 0u);
    // The STM sub-block was built with no data.
    EXPECT_EQ(reader.sub.packSize, 0u);
    reader.SeekToNext();
    EXPECT_EQ(reader.SearchBlock(FileBlock), 0u);  // gives up at the end block
    EXPECT_EQ(reader.lastType, EndBlock);
  }
  {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, archive));
    // A lower-case search name misses STM and runs on to the end block.
    EXPECT_EQ(reader.SearchSubBlock("stm"), 0u);  // names are compared exactly
    EXPECT_EQ(reader.lastType, EndBlock);
  }
  {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, archive));
    EXPECT_GT(reader.SearchBlock(EndBlock), 0u);
    EXPECT_EQ(reader.lastType, EndBlock);
  }
  {
    // Without an end block the search ends with the file.
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Archive({EntryBlock(file)}, 0, false)));
    EXPECT_EQ(reader.SearchSubBlock("ACL"), 0u);
    EXPECT_EQ(reader.SearchBlock(SubBlock), 0u);
  }
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ArchiveHeaderTest, SearchBlockWalksLongChains) {
  // More than 128 headers in a row: the search lets the window run on the way and still finds the block.
  std::vector<Bytes> blocks(300, Block(0x7C, 0, {1}));
  Entry file;
  file.name = "last.txt";
  blocks.push_back(EntryBlock(file));
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, Archive(blocks)));
  EXPECT_GT(reader.SearchBlock(FileBlock), 0u);
  EXPECT_STREQ(reader.entry.name, "last.txt");
}

// ---- HeaderBuffer ----------------------------------------------------------------------------------------------

TEST(ArchiveHeaderBufferTest, FieldReadsStopAtTheBytesHeld) {
  // Reads stop at `filled`, not at the allocated size. A read that does not fit returns 0, sets
  // overrun and leaves the cursor in place, and every later read also returns 0.
  HeaderBuffer buffer(nullptr);
  const uint8_t raw[] = {0x34, 0x12, 0xAA, 0x78, 0x56, 0x34, 0x12, 0x01};
  buffer.bytes.Add(sizeof(raw) + 8);  // more room than bytes held: the extra bytes must never be read
  MemCopy(buffer.bytes.Data(), raw, sizeof(raw));
  MemFill(buffer.bytes.Data() + sizeof(raw), 0xEE, 8);
  buffer.filled = sizeof(raw);
  // Fields are little-endian: bytes 34 12 give 0x1234.
  EXPECT_EQ(buffer.Get16(), 0x1234);
  EXPECT_EQ(buffer.Get8(), 0xAA);
  EXPECT_EQ(buffer.Get32(), 0x12345678u);
  EXPECT_FALSE(buffer.overrun);
  EXPECT_EQ(buffer.Get16(), 0);  // only one byte left
  EXPECT_TRUE(buffer.overrun);
  // The failed Get16 did not advance the cursor, so it stays at 7 with one byte left.
  EXPECT_EQ(buffer.cursor, 7);
  uint8_t out[4] = {9, 9, 9, 9};
  buffer.GetBytes(out, 4);
  // GetBytes after an overrun zero-fills the whole output instead of leaving the old 9s.
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
  EXPECT_EQ(buffer.Get8(), 0);  // once overrun, every read answers 0
}

TEST(ArchiveHeaderBufferTest, CrcCoversBytesTwoToTheEnd) {
  // This test calls InitCrc32 itself before comparing against Crc32.
  InitCrc32();
  HeaderBuffer buffer(nullptr);
  const uint8_t raw[] = {0, 0, 'a', 'b', 'c', 'd'};
  buffer.bytes.Add(sizeof(raw));
  MemCopy(buffer.bytes.Data(), raw, sizeof(raw));
  buffer.filled = sizeof(raw);
  buffer.cursor = 4;
  // Crc(false) covers bytes 2 up to `filled` ("abcd"). Crc(true) stops at the cursor, so cursor 4
  // covers only "ab".
  EXPECT_EQ(buffer.Crc(false), Crc32("abcd", 4));
  EXPECT_EQ(buffer.Crc(true), Crc32("ab", 2));
  buffer.filled = 2;
  // With filled at 2 the range is empty and the CRC is 0. With filled at 3 it holds the single
  // byte "a".
  EXPECT_EQ(buffer.Crc(false), 0u);
  buffer.filled = 3;
  EXPECT_EQ(buffer.Crc(false), Crc32("a", 1));
}

}  // namespace
