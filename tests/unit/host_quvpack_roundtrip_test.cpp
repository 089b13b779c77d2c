// Round trips: archives written by quvpack's writer and read back by the module's archive reader. Every
// header is walked with its CRC checked; names, sizes, times, attributes, flags, comments, sub-blocks and
// volume chains must come back as written, with no error line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/volume.h"
#include "platform/crc32.h"
#include "platform/paths.h"
#include "recording_ui.h"
#include "tools/quvpack/quvwriter.h"
#include "tools/quvpack/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One header as the walk met it. Only file and sub-blocks fill the entry fields and data; other
// blocks keep just their type, plus flags for the end block.
struct Seen {
  uint8_t type = 0;
  uint16_t flags = 0;
  std::string name;
  std::u16string wide;
  uint64_t packSize = 0, unpSize = 0;
  uint32_t attributes = 0, fileCrc = 0, dosTime = 0;
  uint8_t method = 0, hostOs = 0, unpVersion = 0;
  TimeStamp mtime{}, ctime{}, atime{}, arctime{};
  Bytes subData;
  Bytes data;  // packed data as stored
  // Set only for file blocks that the reader's IsLabel accepts.
  bool label = false;
};

// The entry's data is the bytes of the string. The default dosTime gives every file a fixed packed
// time when the test does not care about it.
quvw::Entry File(const std::string& name, const std::string& data, uint32_t dosTime = 0x5A8C6B3D) {
  quvw::Entry e;
  e.name = name;
  e.data.assign(data.begin(), data.end());
  e.dosTime = dosTime;
  return e;
}

// The solid-tree test expects attribute value 0x10 back unchanged on the directory header.
quvw::Entry Folder(const std::string& name) {
  quvw::Entry e;
  e.name = name;
  e.directory = true;
  e.attributes = 0x10;
  return e;
}

// Packs a calendar time with quvpack's own PackDosTime, so tests can compare the year, second and
// other fields read back against plain numbers.
uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
  quvw::DateTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return quvw::PackDosTime(t);
}

class QuvpackRoundTrip : public ::testing::Test {
 protected:
  // Sets up the CRC and character-step tables before any reader runs. The reporter and cancel
  // state are reset so that ExpectClean sees only this test's reports.
  void SetUp() override {
    InitCrc32();
    InitCharStep();
    ui.state.Reporter.Reset();
    ui.state.CancelState = 0;
    // mkdtemp rewrites the XXXXXX in place, so tmpl holds the new directory's name afterwards. A
    // null result fails the test before dir_ is set.
    char tmpl[] = "/tmp/quvpack_rt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ui.state.Reporter.Reset();
    // Removes the temporary directory with every archive and volume written into it.
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Entries go to the writer in the order given. WriteFiles returns the names of the files it
  // wrote; for a volume set the volume chain test expects the first volume's name first.
  std::vector<std::string> Write(const quvw::ArchiveOptions& opt, const std::vector<quvw::Entry>& entries,
                                 const std::string& name = "a.quv") {
    quvw::ArchiveWriter w(opt);
    for (const quvw::Entry& e : entries) w.Add(e);
    return w.WriteFiles(dir_ + "/" + name);
  }

  // Reads the block at the reader's position (already read with ReadHeader) into a record, data included.
  Seen Record(ArchiveReader& r) {
    Seen s;
    s.type = r.lastType;
    // Only file and sub-blocks carry an entry header. The end block's flags are kept so callers
    // can check EndNextVolume.
    if (s.type != FileBlock && s.type != SubBlock) {
      s.flags = s.type == EndBlock ? r.end.flags : 0;
      return s;
    }
    // File and sub-block headers share the EntryHeader type but live in different reader members.
    EntryHeader& h = s.type == FileBlock ? r.entry : r.sub;
    s.flags = h.flags;
    s.name = h.name;
    // wideName ends at a zero; each WChar is narrowed to char16_t.
    for (const WChar* p = h.wideName; *p; p++) s.wide.push_back(static_cast<char16_t>(*p));
    s.packSize = h.packSize;
    s.unpSize = h.unpSize;
    s.attributes = h.attributes;
    s.fileCrc = h.fileCrc;
    s.dosTime = h.dosTime;
    s.method = h.method;
    s.hostOs = h.hostOs;
    s.unpVersion = h.unpVersion;
    s.mtime = h.mtime;
    s.ctime = h.ctime;
    s.atime = h.atime;
    s.arctime = h.arctime;
    s.subData.assign(h.subData.Data(), h.subData.Data() + h.subData.Size());
    s.label = s.type == FileBlock && r.IsLabel();
    // Packed data is read only for sizes from 1 up to 16,777,215 (below 1 << 24). A zero size or a
    // larger one leaves data empty.
    if (h.packSize > 0 && h.packSize < (1u << 24)) {
      // The position is saved and restored so that Walk's SeekToNext still starts from the header
      // just read.
      const int64_t at = r.Tell();
      s.data.resize(h.packSize);
      // The packed data sits right before the next block, so a 5-byte entry whose next block
      // starts at 100 is read from 95.
      r.Seek(r.nextBlockPos - static_cast<int64_t>(h.packSize), Begin);
      const int32_t got = r.Read(s.data.data(), static_cast<uint32_t>(h.packSize));
      // A zero or negative count from Read leaves data empty.
      s.data.resize(got > 0 ? static_cast<size_t>(got) : 0);  // less when the archive was cut short
      r.Seek(at, Begin);
    }
    return s;
  }

  // Walks every header of the archive (following the volume chain through SwitchVolume at each end block
  // that says the set goes on) and returns the blocks met.
  std::vector<Seen> Walk(const std::string& path, ArchiveReader& r, int* volumesSeen = nullptr) {
    std::vector<Seen> out;
    if (!r.OpenArchive(path.c_str(), nullptr)) {
      ADD_FAILURE() << "not opened as an archive: " << path;
      return out;
    }
    int volumes = 1;
    // The walk stops as soon as ReadHeader returns zero or less, which is how a damaged or cut
    // archive ends it early.
    while (r.ReadHeader() > 0) {
      out.push_back(Record(r));
      if (r.lastType == EndBlock) {
        // An end block without EndNextVolume is the last one of the set.
        if (!(r.end.flags & EndNextVolume)) break;
        if (!SwitchVolume(r, nullptr)) {
          ADD_FAILURE() << "next volume not found after " << volumes;
          break;
        }
        volumes++;
        r.Seek(r.curBlockPos, Begin);  // read the new volume's first header again, as the driver does
        continue;
      }
      // Moves past the current block's data to the next header.
      r.SeekToNext();
    }
    // The count starts at 1, so a single archive reports one volume.
    if (volumesSeen) *volumesSeen = volumes;
    return out;
  }

  // Keeps only lines the UI marked as errors; other output is ignored.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    for (const RecordingUi::Line& l : ui.lines)
      if (l.isError) lines.push_back(l.text);
    return lines;
  }
  // An archive counts as clean only if all three hold: no broken header, no error line and exit
  // code 0.
  void ExpectClean(const ArchiveReader& r) {
    EXPECT_FALSE(r.brokenHeader);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
    EXPECT_EQ(ui.state.Reporter.exitCode, 0);
  }

  std::string dir_;
  RecordingUi ui;
};

// The acceptance archive: solid, comment, extended times, compact names.
TEST_F(QuvpackRoundTrip, SolidTreeWithCommentTimesAndCompactNames) {
  quvw::ArchiveOptions opt;
  opt.solid = true;
  opt.names = quvw::NameForm::Compact;
  // The comment ends in the byte 0xE9, which is not valid UTF-8. GetComment must give it back byte
  // for byte.
  const std::string script = "Title=Setup\r\nPath=Caf\xE9\r\n";
  opt.hasComment = true;
  opt.comment.assign(script.begin(), script.end());
  quvw::Entry dir = Folder("dir");
  dir.dosTime = Dos(2019, 1, 2, 3, 4, 6);
  quvw::Entry a = File("dir\\a.txt", "alpha", Dos(2023, 7, 14, 13, 45, 30));
  a.extTimes = true;
  a.times[0] = {true, 0, true, 1234567};  // 13:45:31.1234567
  a.attributes = 0x21;
  quvw::Entry b = File("dir\\sub\\\xC3\xA9t\xC3\xA9 \xD0\xB6\xE4\xB8\xAD.txt", "beta");
  b.extTimes = true;
  b.times[0] = {true, 0, false, 0};
  // times[1] and times[2] come back as ctime and atime, each with its own fraction.
  b.times[1] = {true, Dos(2001, 2, 3, 4, 5, 6), false, 0x100};
  b.times[2] = {true, Dos(2002, 2, 3, 4, 5, 6), true, 0xAB0000};
  // Four entries give six headers: the CMT comment sub-block, the four entries, then the end
  // block.
  Write(opt, {dir, a, Folder("dir\\sub"), b});

  ArchiveReader r;
  std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
  ExpectClean(r);
  EXPECT_TRUE(r.isSolid);
  EXPECT_TRUE(r.hasComment);
  EXPECT_FALSE(r.isVolume);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].type, SubBlock);
  EXPECT_EQ(seen[0].name, "CMT");
  EXPECT_EQ(seen[1].name, "dir");
  EXPECT_EQ(seen[1].flags & EntryDirectory, EntryDirectory);
  EXPECT_EQ(seen[1].attributes, 0x10u);
  EXPECT_EQ(seen[1].mtime.year, 2019);
  EXPECT_EQ(seen[1].mtime.second, 6);
  EXPECT_EQ(seen[2].name, "dir\\a.txt");
  EXPECT_EQ(seen[2].attributes, 0x21u);
  EXPECT_EQ(seen[2].unpSize, 5u);
  EXPECT_EQ(seen[2].fileCrc, quvw::Crc32("alpha", 5));
  EXPECT_EQ(std::string(seen[2].data.begin(), seen[2].data.end()), "alpha");
  // Entries after the first in a solid archive carry the solid flag.
  EXPECT_EQ(seen[2].flags & EntrySolid, EntrySolid);
  const TimeStamp& m = seen[2].mtime;
  EXPECT_EQ(m.year, 2023);
  EXPECT_EQ(m.month, 7);
  EXPECT_EQ(m.day, 14);
  EXPECT_EQ(m.hour, 13);
  EXPECT_EQ(m.minute, 45);
  // The packed 30 comes back as 31, because the third field of the time is set.
  EXPECT_EQ(m.second, 31);
  EXPECT_EQ(m.fraction, 1234567);
  // mtime is the only time given for a.txt, so ctime stays zero.
  EXPECT_EQ(seen[2].ctime.year, 0);  // not written
  EXPECT_EQ(seen[3].name, "dir\\sub");
  const Seen& u = seen[4];
  EXPECT_EQ(u.wide, u"dir\\sub\\\u00e9t\u00e9 \u0436\u4e2d.txt");
  EXPECT_EQ(u.name, "dir\\sub\\\x82t\x82 __.txt");  // the OEM form that goes with it
  EXPECT_EQ(u.flags & EntryUnicodeName, EntryUnicodeName);
  EXPECT_EQ(u.ctime.year, 2001);
  EXPECT_EQ(u.ctime.fraction, 0x100);
  EXPECT_EQ(u.atime.year, 2002);
  // Packed as 6 with the third field set, so the test expects 7.
  EXPECT_EQ(u.atime.second, 7);
  EXPECT_EQ(u.atime.fraction, 0xAB0000);
  EXPECT_EQ(u.arctime.year, 0);
  EXPECT_EQ(seen[5].type, EndBlock);

  GrowArray<byte> text;
  GrowArray<WChar> wide;
  ASSERT_TRUE(r.GetComment(text, &wide));
  // The whole script comes back, including its non-UTF-8 last byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data()), text.Size()), script);
  // Reading the comment must not add an error line of its own.
  ExpectClean(r);
}

// Each name form, for names in several scripts.
TEST_F(QuvpackRoundTrip, NameForms) {
  const char* names[] = {"plain\\name.txt", "\xC3\xA9l\xC3\xA8ve.txt", "\xCE\xA9mega\\\xCE\xB1\xCE\xB2\xCE\xB3",
                         "\xE4\xB8\xAD\xE6\x96\x87\\\xE6\xB5\x8B\xE8\xAF\x95.txt", "smile \xF0\x9F\x98\x80.txt",
                         "\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94 mixed \xD0\xB0\xD0\xB1"};
  // The same six names are written in each form, each time to a fresh a.quv in the same directory.
  for (quvw::NameForm form : {quvw::NameForm::Utf8, quvw::NameForm::Compact, quvw::NameForm::Ansi}) {
    SCOPED_TRACE(static_cast<int>(form));
    quvw::ArchiveOptions opt;
    opt.names = form;
    std::vector<quvw::Entry> entries;
    // Each entry's data is its own name, so the data check ties each header to the entry written
    // at that position.
    for (const char* n : names) entries.push_back(File(n, n));
    Write(opt, entries);
    ArchiveReader r;
    std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
    ExpectClean(r);
    // One header per name plus the end block; these archives have no comment sub-block.
    ASSERT_EQ(seen.size(), std::size(names) + 1);
    for (size_t i = 0; i < std::size(names); i++) {
      std::u16string wide;
      ASSERT_TRUE(quvw::Utf8ToUtf16(names[i], wide));
      std::string oem;
      quvw::Utf16ToOem(wide, oem, '_');
      // An ASCII name is stored plainly in every form and never gets the Unicode flag.
      if (quvw::IsAscii(wide)) {
        EXPECT_EQ(seen[i].name, names[i]);
        EXPECT_EQ(seen[i].flags & EntryUnicodeName, 0);
      } else if (form == quvw::NameForm::Ansi) {
        EXPECT_EQ(seen[i].name, oem);
        EXPECT_EQ(seen[i].wide, u"");
        EXPECT_EQ(seen[i].flags & EntryUnicodeName, 0);
      } else {
        EXPECT_EQ(seen[i].wide, wide) << names[i];
        EXPECT_EQ(seen[i].flags & EntryUnicodeName, EntryUnicodeName);
        // Both Utf8 and Compact must carry the wide name. Only Compact is also checked for the OEM
        // narrow name beside it.
        if (form == quvw::NameForm::Compact) { EXPECT_EQ(seen[i].name, oem); }
      }
      EXPECT_EQ(std::string(seen[i].data.begin(), seen[i].data.end()), names[i]);
    }
  }
}

// Comments in both text forms, and the old-style comment that the reader recognises but does not decode.
TEST_F(QuvpackRoundTrip, Comments) {
  const std::u16string wideText = u";script\r\nTitle=\u00c9t\u00e9 \u4e2d\r\n";
  struct Case {
    bool utf16;
    bool old;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const Case& c : cases) {
    // The trace prints 0, 2 and 1 for the three cases.
    SCOPED_TRACE(c.utf16 * 2 + c.old);
    quvw::ArchiveOptions opt;
    opt.hasComment = true;
    opt.oldComment = c.old;
    opt.commentUtf16 = c.utf16;
    if (c.utf16) {
      // Little-endian UTF-16: low byte first, then high byte.
      for (char16_t u : wideText) {
        opt.comment.push_back(static_cast<uint8_t>(u));
        opt.comment.push_back(static_cast<uint8_t>(u >> 8));
      }
    } else {
      // A single-byte comment whose last byte 0xE9 is outside ASCII.
      opt.comment = {';', 'x', '\r', '\n', 'P', 'a', 't', 'h', '=', 0xE9};
    }
    Write(opt, {File("a.txt", "a")});
    ArchiveReader r;
    std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
    ExpectClean(r);
    EXPECT_TRUE(r.hasComment);
    EXPECT_EQ(r.main.flags & MainOldComment, c.old ? MainOldComment : 0);
    ASSERT_FALSE(seen.empty());
    // An old-style comment writes no sub-block, so the file is the first header. Otherwise the CMT
    // sub-block comes first.
    EXPECT_EQ(seen[c.old ? 0 : 1].name, "a.txt");
    GrowArray<byte> text;
    GrowArray<WChar> wide;
    bool found = r.GetComment(text, &wide);
    if (c.old) {
      // The reader sees the old comment (hasComment and MainOldComment are set) but GetComment
      // returns false.
      EXPECT_FALSE(found);
    } else if (c.utf16) {
      ASSERT_TRUE(found);
      // For UTF-16 text, the test expects bit 0 of the CMT sub-block's attributes to be set.
      EXPECT_EQ(seen[0].attributes & 1, 1u);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.Data()), wide.Size()), wideText);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(Bytes(text.Data(), text.Data() + text.Size()), opt.comment);
    }
    ExpectClean(r);
  }
}

// Security and stream sub-blocks follow their file; their data comes back through ReadSubData.
TEST_F(QuvpackRoundTrip, SecurityAndStreamSubBlocks) {
  quvw::Entry acl;
  // Entries typed as sub-blocks are written after the file before them. Here ACL and STM follow
  // f.txt.
  acl.type = quvw::kSubBlock;
  acl.name = "ACL";
  acl.data = {1, 0, 4, 0x80, 20, 0, 0, 0};
  acl.attributes = 0;
  quvw::Entry stm;
  stm.type = quvw::kSubBlock;
  stm.name = "STM";
  stm.data = {'s', 't', 'r', 'e', 'a', 'm'};
  stm.subData = {':', 0, 'z', 0, 0x16, 0x04};  // ":zЖ"
  stm.attributes = 0;
  Write(quvw::ArchiveOptions{}, {File("f.txt", "file"), acl, stm, File("g.txt", "g")});
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive((dir_ + "/a.quv").c_str(), nullptr));
  std::vector<std::pair<std::string, Bytes>> subs;
  // Stops at the end block without recording it, so subs holds only sub-blocks.
  while (r.ReadHeader() > 0 && r.lastType != EndBlock) {
    if (r.lastType == SubBlock) {
      GrowArray<byte> data;
      // ReadSubData returns the block's data part; the STM's subData field stays in the header.
      EXPECT_TRUE(r.ReadSubData(&data, nullptr)) << r.sub.name;
      subs.emplace_back(r.sub.name, Bytes(data.Data(), data.Data() + data.Size()));
      if (std::string(r.sub.name) == "STM") {
        EXPECT_EQ(Bytes(r.sub.subData.Data(), r.sub.subData.Data() + r.sub.subData.Size()), stm.subData);
      }
    }
    r.SeekToNext();
  }
  ExpectClean(r);
  // Exactly the two sub-blocks, in the order they were written.
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].first, "ACL");
  EXPECT_EQ(subs[0].second, acl.data);
  EXPECT_EQ(subs[1].first, "STM");
  EXPECT_EQ(subs[1].second, stm.data);
}

// Volume sets, new and old names, with and without a module in front: the reader follows the chain from the
// first volume through NextVolumeName, and the parts of the split entry join up.
TEST_F(QuvpackRoundTrip, VolumeChains) {
  struct Case {
    bool oldNames;
    bool sfx;
    const char* out;
    const char* first;
  } cases[] = {{false, false, "set.quv", "set.part1.quv"},
               {true, false, "set.quv", "set.quv"},
               {false, true, "setup.exe", "setup.part1.exe"},
               {true, true, "setup.exe", "setup.exe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    quvw::ArchiveOptions opt;
    // 30,000 bytes of data in 4,096-byte volumes need at least eight volumes (30,000 / 4,096 is
    // about 7.3, plus headers), so the assertion below holds.
    opt.volumeSize = 4096;
    opt.oldVolumeNames = c.oldNames;
    opt.solid = true;
    if (c.sfx) {
      opt.sfx = true;
      // A 1,500-byte module of 0x4D bytes goes in front of the first volume.
      opt.sfxModule = Bytes(1500, 0x4D);
    }
    Bytes big(30000);
    // Makes the bytes differ along the file, so a dropped or misordered piece changes the joined
    // result. For example, i = 256 gives 1,792 + 1 = 1,793, whose low byte is 1.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    quvw::Entry e = File("big.bin", "");
    e.data = big;
    std::vector<std::string> names = Write(opt, {File("first.txt", "1"), e, File("last.txt", "2")}, c.out);
    ASSERT_GE(names.size(), 8u);
    // New names put .part1 before the extension; old names keep the given name for the first
    // volume.
    EXPECT_EQ(names[0], dir_ + "/" + c.first);

    ArchiveReader r;
    int volumes = 0;
    std::vector<Seen> seen = Walk(names[0], r, &volumes);
    ExpectClean(r);
    // The walk must visit every file the writer produced.
    EXPECT_EQ(volumes, static_cast<int>(names.size()));
    EXPECT_TRUE(r.isVolume);
    EXPECT_EQ(r.main.flags & MainNewNumbering, c.oldNames ? 0 : MainNewNumbering);
    Bytes joined;
    int parts = 0;
    for (const Seen& s : seen) {
      if (s.name != "big.bin") continue;
      // Every piece but the first carries EntrySplitBefore.
      EXPECT_EQ((s.flags & EntrySplitBefore) != 0, parts > 0);
      // A piece that goes on into the next volume carries the CRC of its own bytes; the last piece
      // carries the CRC of the whole file.
      if (s.flags & EntrySplitAfter)
        EXPECT_EQ(s.fileCrc, quvw::Crc32(s.data.data(), s.data.size()));
      else
        EXPECT_EQ(s.fileCrc, quvw::Crc32(big.data(), big.size()));
      joined.insert(joined.end(), s.data.begin(), s.data.end());
      parts++;
    }
    // The test expects big.bin to have one piece in each volume.
    EXPECT_EQ(parts, static_cast<int>(names.size()));
    EXPECT_EQ(joined, big);
    EXPECT_EQ(seen.back().type, EndBlock);
    // The final end block must say the set ends there.
    EXPECT_EQ(seen.back().flags & EndNextVolume, 0);
  }
}

// Where the module ends and the archive starts: the reader finds the marker at any offset from 7 to
// 524,278 and only there.
TEST_F(QuvpackRoundTrip, SfxOffsets) {
  struct Case {
    size_t module;
    uint32_t pad;
    bool found;
  } cases[] = {{0, 0, true}, {3, 0, false}, {7, 0, true}, {1000, 99000, true}, {524278, 0, true}, {524000, 279, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + c.pad);
    // Lines are cleared for each case, since the not-found cases check the exact error list.
    ui.lines.clear();
    quvw::ArchiveOptions opt;
    opt.sfx = c.module > 0;
    opt.sfxModule = Bytes(c.module, 0x90);
    opt.sfxPad = c.pad;
    // Padding applies only when there is a module.
    if (!opt.sfx) opt.sfxPad = 0;
    Write(opt, {File("x", "y")}, "s.exe");
    ArchiveReader r;
    if (c.found) {
      std::vector<Seen> seen = Walk(dir_ + "/s.exe", r);
      // The archive is expected to start right after the module and its padding.
      EXPECT_EQ(r.sfxOffset, c.module + c.pad);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0].name, "x");
      ExpectClean(r);
    } else {
      EXPECT_FALSE(r.OpenArchive((dir_ + "/s.exe").c_str(), nullptr));
      EXPECT_EQ(ErrorLines(), std::vector<std::string>{"The archive is either in unknown format or damaged"});
    }
  }
}

// Header variants the reader must take as written: 64-bit sizes, an unknown size, flag 0x0008 with bytes the
// CRC leaves out, volume labels, entry flag 0x0800, other methods and versions, encrypted entry data.
TEST_F(QuvpackRoundTrip, HeaderVariants) {
  quvw::ArchiveOptions opt;
  // The password applies to every entry that does not set encrypt to 0; only secret keeps it. The
  // fixed salt lets the last check compare bytes.
  opt.password = u"pw";
  opt.fixedSalt = true;
  opt.salt = {1, 2, 3, 4, 5, 6, 7, 8};
  opt.unpVersion = 36;
  quvw::Entry unknown = File("unknown", "u");
  unknown.unknownSize = true;
  unknown.encrypt = 0;
  quvw::Entry partial = File("partial", "p");
  partial.extraFlags = 0x0008;
  // These two trailing header bytes lie outside the header CRC, because flag 0x0008 is set.
  partial.faults.trailingHeaderBytes = {0xEE, 0xEE};
  partial.encrypt = 0;
  partial.largeHeader = true;
  quvw::Entry label = File("LABEL", "");
  label.attributes = 0x08;
  label.encrypt = 0;
  quvw::Entry exact = File("exact", "e");
  exact.extraFlags = 0x0800;
  exact.faults.method = 0x35;
  exact.encrypt = 0;
  quvw::Entry secret = File("secret", "0123456789abcdefXYZ");
  Write(opt, {unknown, partial, label, exact, secret});
  ArchiveReader r;
  std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
  ExpectClean(r);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].unpSize, (uint64_t(0x7FFFFFFF) << 32));  // the unknown-size rule
  EXPECT_EQ(seen[1].name, "partial");
  EXPECT_EQ(seen[1].flags & EntryLargeSizes, EntryLargeSizes);
  EXPECT_EQ(seen[1].unpSize, 1u);
  EXPECT_TRUE(seen[2].label);
  EXPECT_EQ(seen[3].flags & 0x0800, 0x0800);
  EXPECT_EQ(seen[3].method, 0x35);
  EXPECT_EQ(seen[3].unpVersion, 36);
  EXPECT_EQ(seen[4].flags & (EntryEncrypted | EntrySalt), EntryEncrypted | EntrySalt);
  // 32 is 19 rounded up to the next multiple of 16.
  EXPECT_EQ(seen[4].packSize, 32u);
  EXPECT_EQ(seen[4].unpSize, 19u);
  // After the walk, r.entry still holds the last file header read, which is secret's.
  EXPECT_EQ(Bytes(r.entry.salt, r.entry.salt + 8), Bytes(opt.salt.begin(), opt.salt.end()));
}

// Damaged archives give the reader's complaints, not silence.
TEST_F(QuvpackRoundTrip, DamagedArchives) {
  {
    quvw::Entry bad = File("bad.txt", "x");
    bad.faults.badHeaderCrc = true;
    Write(quvw::ArchiveOptions{}, {bad, File("next.txt", "y")});
    ArchiveReader r;
    std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
    EXPECT_TRUE(r.brokenHeader);
    // The bad header, next.txt and the end block. The walk goes on past the damaged header.
    ASSERT_EQ(seen.size(), 3u);  // still walked past
    // (IsArchive's look for a comment behind the main header reads that header once already.)
    ASSERT_FALSE(ErrorLines().empty());
    // The message may appear more than once, but every error line must be this one.
    for (const std::string& l : ErrorLines()) EXPECT_EQ(l, "The file \"bad.txt\" header is corrupt");
  }
  ui.state.Reporter.Reset();
  ui.lines.clear();
  {
    quvw::Entry shortHead = File("short.txt", "x");
    // Writes a header size of 5. The walk stops after ok.txt, and exit code 3 is expected.
    shortHead.faults.headSize = 5;
    Write(quvw::ArchiveOptions{}, {File("ok.txt", "o"), shortHead});
    ArchiveReader r;
    std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
    EXPECT_TRUE(r.brokenHeader);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(ui.state.Reporter.exitCode, 3);
  }
  ui.state.Reporter.Reset();
  ui.lines.clear();
  {
    quvw::ArchiveOptions opt;
    opt.truncateBy = 9;  // the end block and two bytes of data
    Write(opt, {File("cut.txt", "0123456789")});
    ArchiveReader r;
    std::vector<Seen> seen = Walk(dir_ + "/a.quv", r);
    EXPECT_EQ(seen.size(), 1u);
    // A cut archive gives one error line and exit code 1.
    EXPECT_EQ(ui.state.Reporter.exitCode, 1);
    EXPECT_EQ(ErrorLines().size(), 1u);
  }
  ui.state.Reporter.Reset();
  ui.lines.clear();
  {
    quvw::ArchiveOptions opt;
    opt.badMainCrc = true;
    Write(opt, {File("x", "x")});
    ArchiveReader r;
    // A main header with a bad CRC makes OpenArchive refuse the file.
    EXPECT_FALSE(r.OpenArchive((dir_ + "/a.quv").c_str(), nullptr));
  }
}

}  // namespace
