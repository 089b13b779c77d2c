#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixture.h"

namespace {

using namespace archive_fixture;

typedef std::u16string W;

Entry SubEntry(const std::string& name, const Bytes& data) {
  Entry e;
  e.type = SubBlock;
  e.name = name;
  e.data = data;
  return e;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Utf16(const W& s) {
  Bytes b;
  for (char16_t c : s) Put16(b, c);
  return b;
}

std::string AsString(const GrowArray<byte>& a) { return std::string(reinterpret_cast<const char*>(a.Data()), a.Size()); }
W AsWide(const GrowArray<WChar>& a) { return W(a.Data(), a.Size()); }

class ArchiveCommentTest : public ReaderTest {
 protected:
  // Fetches the comment of an archive made of `blocks`.
  bool Comment(const std::vector<Bytes>& blocks, std::string* text, W* wide, uint16_t mainFlags = 0) {
    ArchiveReader reader;
    if (!Open(reader, Archive(blocks, mainFlags))) {
      ADD_FAILURE() << "not an archive";
      return false;
    }
    const int64_t position = reader.Tell();
    GrowArray<byte> bytes;
    GrowArray<WChar> wideBytes;
    const bool found = reader.GetComment(bytes, wide ? &wideBytes : nullptr);
    EXPECT_EQ(reader.Tell(), position);  // the reader stays where it was
    *text = AsString(bytes);
    if (wide) *wide = AsWide(wideBytes);
    return found;
  }
};

TEST_F(ArchiveCommentTest, StoredEightBitComment) {
  const std::string script = ";The comment below contains SFX script commands\r\nPath=Caf\xE9\r\nSilent=1\r\n";
  std::string text;
  W wide;
  EXPECT_TRUE(Comment({EntryBlock(SubEntry("CMT", Text(script))), EntryBlock(Entry())}, &text, &wide));
  EXPECT_EQ(text, script);  // the bytes as stored, no code-page conversion
  EXPECT_EQ(wide, W(u";The comment below contains SFX script commands\r\nPath=Caf\u00E9\r\nSilent=1\r\n"));
  // Without a wide copy.
  std::string again;
  EXPECT_TRUE(Comment({EntryBlock(SubEntry("CMT", Text(script)))}, &again, nullptr));
  EXPECT_EQ(again, script);
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ArchiveCommentTest, SixteenBitComment) {
  struct Case {
    W stored;
    std::string text;
    W wide;
  } cases[] = {
      {u"Hello", "Hello", u"Hello"},                                   // 10 data bytes, 5 characters
      {W(u"He\0lo", 5), "He", u"He"},                                  // a zero unit ends the text
      {u"Caf\u00E9 \u0416", "Caf\xE9 ?", u"Caf\u00E9 \u0416"},         // converted to the ANSI code page
  };
  for (const Case& c : cases) {
    Entry cmt = SubEntry("CMT", Utf16(c.stored));
    cmt.attributes = 1;
    std::string text;
    W wide;
    EXPECT_TRUE(Comment({EntryBlock(cmt)}, &text, &wide));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(wide, c.wide);
  }
  // An odd byte count drops the last byte.
  Bytes odd = Utf16(u"Hi");
  odd.push_back('!');
  Entry cmt = SubEntry("CMT", odd);
  cmt.attributes = 1;
  std::string text;
  EXPECT_TRUE(Comment({EntryBlock(cmt)}, &text, nullptr));
  EXPECT_EQ(text, "Hi");
}

TEST_F(ArchiveCommentTest, ArchivesWithoutAReadableComment) {
  std::string text;
  // No comment at all.
  EXPECT_FALSE(Comment({EntryBlock(Entry())}, &text, nullptr));
  // The old comment form behind the main block is recognised but gives no text.
  EXPECT_FALSE(Comment({EntryBlock(Entry())}, &text, nullptr, MainOldComment));
  // A comment sub-block that does not follow the main block is not the archive comment.
  EXPECT_FALSE(Comment({EntryBlock(Entry()), EntryBlock(SubEntry("CMT", Text("late")))}, &text, nullptr));
  // An empty comment.
  EXPECT_FALSE(Comment({EntryBlock(SubEntry("CMT", {}))}, &text, nullptr));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ArchiveCommentTest, CommentWithAWrongDataCrcIsRefused) {
  Entry cmt = SubEntry("CMT", Text("Title=Setup"));
  cmt.crcFromData = false;
  cmt.fileCrc = 0x01020304;
  std::string text;
  EXPECT_FALSE(Comment({EntryBlock(cmt)}, &text, nullptr));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(ErrorLines().empty());  // message 1137 has no text
  EXPECT_EQ(ExitCode(), CrcError);
}

TEST_F(ArchiveCommentTest, CommentWithABrokenHeaderIsNotFound) {
  Entry cmt = SubEntry("CMT", Text("Title=Setup"));
  cmt.crcDelta = 0x10;
  std::string text;
  EXPECT_FALSE(Comment({EntryBlock(cmt)}, &text, nullptr));
  EXPECT_FALSE(ErrorLines().empty());
  EXPECT_EQ(ErrorLines().back(), "The file \"CMT- ???\" header is corrupt");
  EXPECT_EQ(ExitCode(), Warning);
}

// ---- ReadSubData --------------------------------------------------------------------------------------------

class ArchiveSubDataTest : public ReaderTest {
 protected:
  // Opens an archive whose first block is `sub` and reads that header.
  bool ReadSub(ArchiveReader& reader, const Entry& sub) {
    if (!Open(reader, Archive({EntryBlock(sub)}))) return false;
    return reader.ReadHeader() > 0 && reader.lastType == SubBlock;
  }
};

TEST_F(ArchiveSubDataTest, StoredDataIntoMemoryAndIntoAFile) {
  Bytes data(150000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  {
    ArchiveReader reader;
    ASSERT_TRUE(ReadSub(reader, SubEntry("ACL", data)));
    GrowArray<byte> out;
    out.Add(3);  // whatever the buffer held before is replaced
    EXPECT_TRUE(reader.ReadSubData(&out, nullptr));
    EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Size()), data);
  }
  {
    ArchiveReader reader;
    ASSERT_TRUE(ReadSub(reader, SubEntry("STM", data)));
    std::string path = Write({});
    DiskFile stream;
    ASSERT_TRUE(stream.Create(path.c_str(), nullptr));
    EXPECT_TRUE(reader.ReadSubData(nullptr, &stream));
    EXPECT_TRUE(stream.Close());
    DiskFile check;
    ASSERT_TRUE(check.Open(path.c_str(), nullptr));
    Bytes written(data.size() + 10);
    EXPECT_EQ(check.Read(written.data(), static_cast<uint32_t>(written.size())), static_cast<int32_t>(data.size()));
    written.resize(data.size());
    EXPECT_EQ(written, data);
  }
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ArchiveSubDataTest, UnpackedSizeLimitsTheOutput) {
  // Stored data longer than the unpacked size: only the unpacked size is delivered and checked.
  Entry sub = SubEntry("ACL", Text("0123456789"));
  sub.sizesFromData = false;
  sub.packLow = 10;
  sub.unpLow = 4;
  sub.crcFromData = false;
  sub.fileCrc = Crc32("0123", 4);
  ArchiveReader reader;
  ASSERT_TRUE(ReadSub(reader, sub));
  GrowArray<byte> out;
  EXPECT_TRUE(reader.ReadSubData(&out, nullptr));
  EXPECT_EQ(AsString(out), "0123");
}

TEST_F(ArchiveSubDataTest, SizeClaimedByTheHeaderIsNotTakenOnTrust) {
  // A header that claims far more data than the archive holds: the output holds what was there and no
  // buffer of the claimed size is made.
  Entry sub = SubEntry("ACL", Text("abc"));
  sub.sizesFromData = false;
  sub.packLow = 0xFFFFFFF0u;
  sub.unpLow = 0xFFFFFFF0u;
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, Archive({EntryBlock(sub)}, 0, false)));
  ASSERT_GT(reader.ReadHeader(), 0u);
  GrowArray<byte> out;
  EXPECT_TRUE(reader.ReadSubData(&out, nullptr));
  EXPECT_EQ(AsString(out), "abc");
  EXPECT_LT(out.Capacity(), 1u << 20);
}

TEST_F(ArchiveSubDataTest, RefusedSubBlocks) {
  struct Case {
    const char* what;
    uint8_t method, unpVersion;
    uint16_t flags, crcDelta;
    int32_t exitCode;
  } cases[] = {
      {"header CRC wrong", 0x30, 29, 0, 0x0100, CrcError},
      {"unknown method", 0x36, 29, 0, 0, 0},
      {"method below stored", 0x2F, 29, 0, 0, 0},
      {"version above 36", 0x30, 37, 0, 0, 0},
      {"packed data that does not decode", 0x33, 29, 0, 0, CrcError},
      {"encrypted without a key", 0x30, 29, EntryEncrypted, 0, 0},
      {"continued in a next volume that is missing", 0x30, 29, EntrySplitAfter, 0, CrcError},
  };
  for (const Case& c : cases) {
    ui.state.Reporter.Reset();
    Entry sub = SubEntry("ACL", Text("data"));
    sub.method = c.method;
    sub.unpVersion = c.unpVersion;
    sub.flags = c.flags;
    sub.crcDelta = c.crcDelta;
    ArchiveReader reader;
    ASSERT_TRUE(ReadSub(reader, sub)) << c.what;
    if (c.crcDelta == 0) ui.state.Reporter.Reset();
    GrowArray<byte> out;
    EXPECT_FALSE(reader.ReadSubData(&out, nullptr)) << c.what;
    EXPECT_EQ(out.Size(), 0u) << c.what;
    EXPECT_EQ(ExitCode(), c.exitCode) << c.what;
  }
}

// The largest data held in memory is taken; one byte more is refused before anything is unpacked.
TEST_F(ArchiveSubDataTest, MemoryDataIsBounded) {
  const size_t largest = static_cast<size_t>(ArchiveReader::kMaxSubDataInMemory);
  for (size_t size : {largest, largest + 1}) {
    ui.state.Reporter.Reset();
    ArchiveReader reader;
    ASSERT_TRUE(ReadSub(reader, SubEntry("CMT", Bytes(size, 'c'))));
    GrowArray<byte> out;
    EXPECT_EQ(reader.ReadSubData(&out, nullptr), size == largest) << size;
    EXPECT_EQ(out.Size(), size == largest ? size : 0u) << size;
  }
}

TEST_F(ArchiveSubDataTest, EmptySubBlockSucceedsWithNothing) {
  ArchiveReader reader;
  Entry sub = SubEntry("ACL", {});
  sub.method = 0x33;  // packed, but there is nothing to unpack
  ASSERT_TRUE(ReadSub(reader, sub));
  GrowArray<byte> out;
  out.Add(5);
  EXPECT_TRUE(reader.ReadSubData(&out, nullptr));
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_EQ(ExitCode(), 0);
}

}  // namespace
