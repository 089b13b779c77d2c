// What `quvpack list` reads back from archives that quvpack's writer made: entries with their names in every
// name form, sizes, times and attributes, comments in every form the writer has, installers (the marker where
// the module looks for it, and nowhere else), volume sets in both numberings, encrypted headers, and damage.
// The writer's inputs are the oracle.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "elf_image.h"
#include "tools/quvpack/archive_list.h"
#include "tools/quvpack/ppm_packer.h"
#include "tools/quvpack/quvwriter.h"
#include "tools/quvpack/text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

// Copies the string's bytes unchanged and without a terminator, so escaped UTF-8 or single-byte
// text reaches the writer exactly as written in the source.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The seeded std::mt19937 gives the same bytes on every run. Each byte is the low 8 bits of one
// 32-bit draw. The tests use this data wherever content must not shrink when packed.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Only name and data are set; every other Entry field keeps its default, so a test changes just
// the fields it checks.
quvw::Entry File(const std::string& name, Bytes data) {
  quvw::Entry e;
  e.name = name;
  e.data = std::move(data);
  return e;
}

// The writer's volumes as files named the way WriteFiles names them.
Files Write(quvw::ArchiveOptions opt, const std::vector<quvw::Entry>& entries, const std::string& out = "out.quv") {
  // Entries are added in the order given, and Build returns one byte vector per volume.
  quvw::ArchiveWriter w(opt);
  for (const quvw::Entry& e : entries) w.Add(e);
  std::vector<Bytes> volumes = w.Build();
  // Without a volume size the archive is a single file under `out`. With one, VolumeNames supplies
  // the names that the listing later asks for.
  std::vector<std::string> names =
      opt.volumeSize ? quvw::VolumeNames(out, volumes.size(), opt.oldVolumeNames, opt.sfx) : std::vector<std::string>{out};
  Files files;
  // Keying the map by file name lets List serve each volume by the exact name the lister requests.
  for (size_t i = 0; i < volumes.size(); i++) files[names[i]] = volumes[i];
  return files;
}

// The lister gets the first file already opened plus the opener itself, so it can fetch following
// volumes by name. An empty password means none is supplied.
quvw::Listing List(const Files& files, const std::string& first, const std::u16string& password = u"") {
  auto open = [&files](const std::string& name) -> std::unique_ptr<quvw::ArchiveFile> {
    auto it = files.find(name);
    // A name not in the map yields nullptr. VolumeSets relies on this to produce the "is missing"
    // problem for a removed volume.
    if (it == files.end()) return nullptr;
    // The lambda captures `files` by reference, so the map must outlive the ListArchive call.
    return std::make_unique<quvw::MemoryArchiveFile>(it->second);
  };
  return quvw::ListArchive(first, open(first), open, password);
}

// One directory and two files, written in three name forms with different methods and header
// sizes. The listing must report the same entries each time, except where a name form cannot hold
// a character.
TEST(QuvpackList, EntriesAsWritten) {
  quvw::Entry dir;
  dir.name = "docs";
  dir.directory = true;
  dir.attributes = 0x10;
  // The name is written with a backslash and listed with a forward slash, as the check below shows
  // ("docs/read me.txt").
  quvw::Entry readme = File("docs\\read me.txt", Text("hello\n"));
  readme.attributes = 0x21;
  // A DOS time holds seconds in two-second steps, so 30 fits exactly. The odd 31 checked later can
  // only come from the extended time's addSecond.
  readme.dosTime = quvw::PackDosTime({2021, 6, 15, 10, 20, 30, 0});
  readme.extTimes = true;
  readme.times[0].present = true;
  readme.times[0].addSecond = true;  // 10:20:31
  readme.times[0].fraction = 5000000;
  quvw::Entry unicode = File("docs\\\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt", Random(3000, 1));
  unicode.hostOs = 3;
  unicode.attributes = 0100644;

  struct Case {
    const char* name;
    quvw::NameForm form;
    uint8_t method;
    bool largeHeaders;
  };
  // Each case changes name form, method and header size together. Every check streams c.name, so a
  // failure points at its case.
  const Case cases[] = {{"UTF-8 names, stored", quvw::NameForm::Utf8, 0x30, false},
                        {"compact names, method 3", quvw::NameForm::Compact, 0x33, false},
                        {"OEM names, method 5, large headers", quvw::NameForm::Ansi, 0x35, true}};
  for (const Case& c : cases) {
    quvw::ArchiveOptions opt;
    opt.names = c.form;
    opt.method = c.method;
    opt.largeHeaders = c.largeHeaders;
    quvw::Listing l = List(Write(opt, {dir, readme, unicode}), "out.quv");
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when problems is non-empty.
    EXPECT_TRUE(l.problems.empty()) << c.name << ": " << l.problems.front();
    // ASSERT returns from the whole test, so a wrong count ends the remaining cases as well.
    ASSERT_EQ(l.entries.size(), 3u) << c.name;
    const quvw::ListedEntry& d = l.entries[0];
    EXPECT_EQ(d.name, "docs") << c.name;
    EXPECT_TRUE(d.directory) << c.name;
    const quvw::ListedEntry& r = l.entries[1];
    EXPECT_EQ(r.name, "docs/read me.txt") << c.name;
    EXPECT_FALSE(r.directory) << c.name;
    EXPECT_EQ(r.size, 6u) << c.name;
    EXPECT_EQ(r.crc, quvw::Crc32("hello\n", 6)) << c.name;
    EXPECT_EQ(r.attributes, 0x21u) << c.name;
    // The three date fields are packed into one decimal number so a single comparison checks them
    // all. For example, 2021*10000 + 6*100 + 15 = 20210615.
    EXPECT_EQ(r.modified.year * 10000 + r.modified.month * 100 + r.modified.day, 20210615) << c.name;
    // The time is packed the same way: 10:20:31 gives 102031. The fraction set on the extended
    // time is not checked.
    EXPECT_EQ(r.modified.hour * 10000 + r.modified.minute * 100 + r.modified.second, 102031) << c.name;
    const quvw::ListedEntry& u = l.entries[2];
    // Code page 437 has é but no 中: the OEM-only form keeps what it can.
    EXPECT_EQ(u.name, c.form == quvw::NameForm::Ansi ? "docs/\xc3\xa9t\xc3\xa9 _.txt" : "docs/\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt")
        << c.name;
    EXPECT_EQ(u.size, 3000u) << c.name;
    // The host value and attribute bits must come back unchanged, even though they differ from
    // those of the other two entries.
    EXPECT_EQ(u.hostOs, 3) << c.name;
    EXPECT_EQ(u.attributes, 0100644u) << c.name;
    // Random data does not get smaller: stored whatever the method.
    EXPECT_EQ(u.method, 0x30) << c.name;
    EXPECT_EQ(u.packed, 3000u) << c.name;
    // The options set neither solid packing nor a password, so both flags must be clear.
    EXPECT_FALSE(u.solid || u.encrypted) << c.name;
  }
}

// Compact names whose wide form follows the 8-bit name: runs copied as they are and runs shifted by a
// correction under a high byte.
TEST(QuvpackList, CompactNameRuns) {
  // Builds a wide form whose characters all share one high byte: each low byte is the 8-bit byte
  // plus 0x10, masked to a byte. For example, 's' (0x73) becomes 0x0483.
  const std::string oem = "setup-files.txt";
  std::u16string shifted;
  for (char ch : oem) shifted.push_back(static_cast<char16_t>(0x0400 | ((static_cast<uint8_t>(ch) + 0x10) & 0xFF)));
  // The first wide form equals the 8-bit name, so it needs only copied runs. The second differs in
  // every character, so it needs the corrected runs.
  for (const std::u16string& wide : {std::u16string(u"setup-files.txt"), shifted}) {
    // The name stays empty because useRawName makes the writer take rawName as the header's name
    // bytes.
    quvw::Entry e = File("", Text("x"));
    e.useRawName = true;
    e.rawName = Text(oem);
    // A zero byte separates the 8-bit name from the encoded wide form appended after it.
    e.rawName.push_back(0);
    const Bytes encoded = quvw::EncodeCompactName(oem, wide);
    e.rawName.insert(e.rawName.end(), encoded.begin(), encoded.end());
    e.extraFlags = quvw::kEntryUnicode;
    quvw::Listing l = List(Write({}, {e}), "out.quv");
    ASSERT_EQ(l.entries.size(), 1u);
    // The listed name must be the wide form converted to UTF-8, not the 8-bit name. In the shifted
    // case the two differ.
    EXPECT_EQ(l.entries[0].name, quvw::Utf16ToUtf8(wide));
  }
}

TEST(QuvpackList, SubBlocksFollowTheirEntry) {
  quvw::Entry file = File("a.txt", Text("alpha"));
  quvw::Entry acl;
  acl.type = quvw::kSubBlock;
  acl.name = "ACL";
  acl.data = Text("descriptor");
  quvw::Entry stream;
  stream.type = quvw::kSubBlock;
  stream.name = "STM";
  stream.data = Text("stream data");
  // The stream name goes into subData as UTF-16 little-endian, low byte first.
  for (char16_t u : std::u16string(u":ads")) {
    stream.subData.push_back(static_cast<uint8_t>(u));
    stream.subData.push_back(static_cast<uint8_t>(u >> 8));
  }
  quvw::Listing l = List(Write({}, {file, acl, stream, File("b.txt", Text("beta"))}), "out.quv");
  // The two sub-blocks are not counted as entries. Only a.txt and b.txt appear, and the sub-blocks
  // attach to the entry written before them.
  ASSERT_EQ(l.entries.size(), 2u);
  ASSERT_EQ(l.entries[0].subs.size(), 2u);
  EXPECT_EQ(l.entries[0].subs[0].kind, "ACL");
  // 10 is the length of "descriptor".
  EXPECT_EQ(l.entries[0].subs[0].size, 10u);
  EXPECT_EQ(l.entries[0].subs[1].kind, "STM");
  EXPECT_EQ(l.entries[0].subs[1].streamName, ":ads");
  EXPECT_TRUE(l.entries[1].subs.empty());
  const std::string text = quvw::FormatListing(l);
  // 11 is the length of "stream data". The STM sub-block is listed with its decoded stream name.
  EXPECT_NE(text.find("+ data stream :ads, 11 bytes"), std::string::npos) << text;
}

TEST(QuvpackList, CommentsInEveryForm) {
  std::string script = "Title=Setup\r\nText\r\n{\r\n";
  for (int i = 0; i < 40; i++) script += "A line of the information text, number " + std::to_string(i) + ".\r\n";
  script += "}\r\nPath=Caf\xe9\r\n";  // Windows-1252 é
  // This is the script's last line as the listing shows it: the single byte has become two UTF-8
  // bytes.
  const std::string shown = "Path=Caf\xc3\xa9\r\n";
  std::u16string wide = u"Title=\u4e2d\r\n";
  // The wide comment is serialized as UTF-16 little-endian, matching commentUtf16 below.
  Bytes utf16;
  for (char16_t u : wide) {
    utf16.push_back(static_cast<uint8_t>(u));
    utf16.push_back(static_cast<uint8_t>(u >> 8));
  }
  struct Case {
    const char* name;
    uint8_t method;
    bool ppm, utf16, old;
    uint8_t wantMethod;
  };
  // In the PPM case opt.method stays 0x30, yet 0x35 is expected. The packer from makePacker, not
  // opt.method, decides the comment's listed method.
  const Case cases[] = {{"stored", 0x30, false, false, false, 0x30},
                        {"LZ", 0x33, false, false, false, 0x33},
                        {"PPM", 0x30, true, false, false, 0x35},
                        {"16-bit text", 0x30, false, true, false, 0x30},
                        {"old-style block", 0x30, false, false, true, 0x30}};
  for (const Case& c : cases) {
    quvw::ArchiveOptions opt;
    opt.method = c.method;
    if (c.ppm) opt.makePacker = [] { return std::make_unique<quvw::PpmPacker>(quvw::PpmOptions{}); };
    opt.hasComment = true;
    opt.comment = c.utf16 ? utf16 : Text(script);
    opt.commentUtf16 = c.utf16;
    opt.oldComment = c.old;
    quvw::Listing l = List(Write(opt, {File("a.txt", Text("a"))}), "out.quv");
    EXPECT_TRUE(l.problems.empty()) << c.name;
    EXPECT_TRUE(l.hasComment) << c.name;
    EXPECT_EQ(l.oldComment, c.old) << c.name;
    // commentNote is streamed on failure to say why the comment was not shown.
    EXPECT_TRUE(l.commentShown) << c.name << ": " << l.commentNote;
    EXPECT_EQ(l.commentMethod, c.wantMethod) << c.name;
    if (c.utf16) {
      EXPECT_EQ(l.comment, "Title=\xe4\xb8\xad\r\n") << c.name;
    } else {
      // 13 is the length of "Title=Setup\r\n" (5 + 1 + 5 + 2).
      EXPECT_EQ(l.comment.substr(0, 13), "Title=Setup\r\n") << c.name;
      EXPECT_EQ(l.comment.substr(l.comment.size() - shown.size()), shown) << c.name;
    }
    ASSERT_EQ(l.entries.size(), 1u) << c.name;
  }
}

TEST(QuvpackList, InstallerMarkerWhereTheModuleLooks) {
  struct Case {
    const char* name;
    bool elf;
    size_t module, pad;
    bool found;
  };
  // The module finds a marker at its file's start or 7 to 524,278 bytes after it; a Linux module (an ELF
  // image) from the end of its image to 524,271 bytes after it.
  const Case cases[] = {{"behind a module", false, 30000, 0, true},
                        {"padded to the last offset searched", false, 30000, 524278 - 30000, true},
                        {"one byte beyond it", false, 30000, 524279 - 30000, false},
                        {"at offset 3", false, 3, 0, false},
                        {"behind a large ELF image", true, 600064, 0, true},
                        {"padded to the last offset searched after it", true, 600064, 524271, true},
                        {"one byte beyond that", true, 600064, 524272, false}};
  // In "at offset 3" the marker follows a 3-byte module. That position is neither the file's start
  // nor 7 or more bytes in, so it is not searched.
  for (const Case& c : cases) {
    quvw::ArchiveOptions opt;
    opt.sfx = true;
    if (c.elf) {
      const std::string image = elf_test::ElfImage(c.module - 64, 64, c.module);
      opt.sfxModule = Bytes(image.begin(), image.end());
    } else {
      // A non-ELF module is just c.module bytes of 'M'.
      opt.sfxModule = Bytes(c.module, 'M');
    }
    // The pad is the gap the listing must account for. For example, 30000 + (524278 − 30000) =
    // 524278, the last searched offset in the case comment.
    opt.sfxPad = static_cast<uint32_t>(c.pad);
    Files files = Write(opt, {File("a.txt", Text("a"))}, "setup.exe");
    if (!c.found) {
      // When no marker is found, ListArchive throws rather than returning a listing with problems.
      EXPECT_THROW(List(files, "setup.exe"), std::runtime_error) << c.name;
      continue;
    }
    quvw::Listing l = List(files, "setup.exe");
    EXPECT_EQ(l.sfxOffset, c.module + c.pad) << c.name;
    ASSERT_EQ(l.entries.size(), 1u) << c.name;
    EXPECT_EQ(l.entries[0].name, "a.txt") << c.name;
  }
  // A file holding no archive at all fails the same way.
  EXPECT_THROW(List({{"notes.txt", Text("no archive here")}}, "notes.txt"), std::runtime_error);
}

TEST(QuvpackList, VolumeSets) {
  // 250000 random bytes cannot shrink, so with 100000-byte volumes big.bin spans three volumes,
  // indices 0 to 2.
  const Bytes big = Random(250000, 7);
  struct Case {
    const char* name;
    bool oldNames, solid;
    const char* renameFrom;  // a volume renamed to the other numbering's name, or null
    const char* renameTo;
    const char* remove;      // a volume taken away, or null
    std::vector<std::string> volumes;
  };
  const Case cases[] = {
      {"newer numbering", false, false, nullptr, nullptr, nullptr,
       {"setup.part1.exe", "setup.part2.quv", "setup.part3.quv"}},
      {"old numbering, solid", true, true, nullptr, nullptr, nullptr, {"setup.exe", "setup.q00", "setup.q01"}},
      // The module takes the old numbering's name when the newer one's file is missing, without asking.
      {"newer numbering, second volume under its old name", false, false, "setup.part2.quv", "setup.part1.q00",
       nullptr, {"setup.part1.exe", "setup.part1.q00", "setup.part1.q01"}},
      {"missing last volume", false, false, nullptr, nullptr, "setup.part3.quv", {"setup.part1.exe", "setup.part2.quv"}},
  };
  for (const Case& c : cases) {
    quvw::ArchiveOptions opt;
    opt.sfx = true;
    opt.sfxModule = Text("MZ module");
    opt.volumeSize = 100000;
    opt.oldVolumeNames = c.oldNames;
    opt.solid = c.solid;
    Files files = Write(opt, {File("first.txt", Text("first")), File("big.bin", big), File("last.txt", Text("last"))},
                        "setup.exe");
    // The set is checked for three files before any renaming or removal, so a later mismatch lies
    // in the listing.
    ASSERT_EQ(files.size(), 3u) << c.name;
    if (c.renameFrom) {
      // From the new name on, the set continues in the old numbering.
      files["setup.part1.q00"] = files[c.renameFrom];
      files.erase(c.renameFrom);
      // The third volume moves as well. Once the lister has switched to the old numbering, it asks
      // for q01 next, not part3.
      files["setup.part1.q01"] = files["setup.part3.quv"];
      files.erase("setup.part3.quv");
    }
    if (c.remove) files.erase(c.remove);
    // The first name follows the numbering, matching the first name in each case's volumes list.
    const std::string first = c.oldNames ? "setup.exe" : "setup.part1.exe";
    quvw::Listing l = List(files, first);
    // volumes holds the names actually opened, in order.
    EXPECT_EQ(l.volumes, c.volumes) << c.name;
    if (c.remove) {
      ASSERT_EQ(l.problems.size(), 1u) << c.name;
      EXPECT_EQ(l.problems[0], std::string("the next volume, ") + c.remove + ", is missing") << c.name;
      // first.txt and big.bin are still listed. big.bin is flagged continuesLater because its
      // remainder was in the missing volume, and last.txt is absent.
      ASSERT_EQ(l.entries.size(), 2u) << c.name;
      EXPECT_TRUE(l.entries[1].continuesLater) << c.name;
      continue;
    }
    EXPECT_TRUE(l.problems.empty()) << c.name << ": " << l.problems.front();
    ASSERT_EQ(l.entries.size(), 3u) << c.name;
    const quvw::ListedEntry& e = l.entries[1];
    EXPECT_EQ(e.name, "big.bin") << c.name;
    EXPECT_EQ(e.size, big.size()) << c.name;
    EXPECT_EQ(e.firstVolume, 0u) << c.name;
    EXPECT_EQ(e.lastVolume, 2u) << c.name;
    EXPECT_EQ(e.crc, quvw::Crc32(big.data(), big.size())) << c.name;
    EXPECT_EQ(e.solid, c.solid) << c.name;
    EXPECT_FALSE(e.continuesLater || e.continuedFromEarlier) << c.name;
    // Every packed byte of the entry is counted once: the volumes hold the module, the headers and it.
    uint64_t total = 0;
    for (const auto& f : files) total += f.second.size();
    EXPECT_LT(e.packed, total) << c.name;
    // The bound of 1000 bytes leaves room for the module, the headers and the two small entries
    // only. A packed size counted twice would exceed the total.
    EXPECT_GT(e.packed, total - 1000) << c.name;
    EXPECT_EQ(l.entries[2].lastVolume, 2u) << c.name;
  }
  // A listing that starts in the middle of a set: the first entry began earlier.
  quvw::ArchiveOptions opt;
  // This set has no installer, so the names derive from "set.quv". The listing starts at the
  // second volume and reads it and the third, giving two volumes.
  opt.volumeSize = 100000;
  Files files = Write(opt, {File("big.bin", big)}, "set.quv");
  quvw::Listing l = List(files, "set.part2.quv");
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_TRUE(l.entries[0].continuedFromEarlier);
  EXPECT_EQ(l.volumes.size(), 2u);
}

TEST(QuvpackList, EncryptedHeaders) {
  // Each unpVersion value runs the same three listings: no password, a wrong one and the right
  // one.
  for (uint8_t version : {29, 36}) {
    quvw::ArchiveOptions opt;
    opt.password = u"secret";
    opt.encryptHeaders = true;
    opt.unpVersion = version;
    opt.hasComment = true;
    opt.comment = Text("Title=Hidden\r\n");
    Files files = Write(opt, {File("a.txt", Text("alpha")), File("b.txt", Text("beta"))});
    const std::string v = "version " + std::to_string(version);

    quvw::Listing none = List(files, "out.quv");
    EXPECT_TRUE(none.headersEncrypted) << v;
    EXPECT_FALSE(none.headersRead) << v;
    EXPECT_TRUE(none.entries.empty()) << v;
    ASSERT_EQ(none.problems.size(), 1u) << v;
    EXPECT_NE(none.problems[0].find("the headers are encrypted"), std::string::npos) << v;

    // "Secret" differs from the password only in case, and that alone keeps the headers from
    // decrypting.
    quvw::Listing wrong = List(files, "out.quv", u"Secret");
    EXPECT_FALSE(wrong.headersRead) << v;
    ASSERT_EQ(wrong.problems.size(), 1u) << v;
    EXPECT_EQ(wrong.problems[0], "the password is wrong: the headers do not decrypt") << v;

    quvw::Listing right = List(files, "out.quv", u"secret");
    EXPECT_TRUE(right.headersRead && right.problems.empty()) << v;
    ASSERT_EQ(right.entries.size(), 2u) << v;
    EXPECT_EQ(right.entries[1].name, "b.txt") << v;
    EXPECT_EQ(right.entries[1].size, 4u) << v;
    // The entries are flagged encrypted because the archive has a password. The comment inside the
    // encrypted headers is readable only in this listing.
    EXPECT_TRUE(right.entries[1].encrypted) << v;
    EXPECT_EQ(right.comment, "Title=Hidden\r\n") << v;
  }
}

TEST(QuvpackList, Damage) {
  quvw::Entry broken = File("b.txt", Text("beta"));
  // The bad CRC on the middle entry does not stop the walk. All three entries are listed, with a
  // single problem.
  broken.faults.badHeaderCrc = true;
  const std::vector<quvw::Entry> entries = {File("a.txt", Text("alpha")), broken, File("c.txt", Text("gamma"))};
  quvw::Listing l = List(Write({}, entries), "out.quv");
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_TRUE(l.entries[0].headerCrcOk);
  EXPECT_FALSE(l.entries[1].headerCrcOk);
  ASSERT_EQ(l.problems.size(), 1u);
  EXPECT_NE(l.problems[0].find("a header's CRC is wrong"), std::string::npos) << l.problems[0];

  quvw::ArchiveOptions cut;
  // Cutting 10 bytes off the end still leaves all three headers readable. The cut is reported
  // last, hence problems.back().
  cut.truncateBy = 10;
  l = List(Write(cut, entries), "out.quv");
  EXPECT_EQ(l.entries.size(), 3u);
  ASSERT_FALSE(l.problems.empty());
  EXPECT_NE(l.problems.back().find("cut short"), std::string::npos) << l.problems.back();

  // A packed size of almost 2^64 (its header's CRC made right): the walk stops instead of wrapping round.
  quvw::Entry large = File("l.txt", Text("large"));
  large.largeHeader = true;
  Files files = Write({}, {large});
  Bytes& v = files["out.quv"];
  // The entry's header is taken to start at byte 20 of the file.
  const size_t header = 7 + 13;
  for (size_t i : {7, 8, 9, 10, 32, 33, 34, 35}) v[header + i] = 0xFF;
  // The CRC covers the header from byte 2 for the head size minus 2. The head size is read
  // little-endian from bytes 5 and 6. Its low 16 bits go into bytes 0 and 1, so headerCrcOk must
  // hold.
  const uint32_t crc = quvw::Crc32(v.data() + header + 2, (v[header + 5] | v[header + 6] << 8) - 2);
  v[header] = static_cast<uint8_t>(crc);
  v[header + 1] = static_cast<uint8_t>(crc >> 8);
  l = List(files, "out.quv");
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_TRUE(l.entries[0].headerCrcOk);
  ASSERT_EQ(l.problems.size(), 1u);
  EXPECT_NE(l.problems[0].find("cut short"), std::string::npos) << l.problems[0];

  quvw::Entry shortHead = File("s.txt", Text("short"));
  // A head size of 5 makes the second header unreadable. Only a.txt is listed, and the walk stops
  // with one problem.
  shortHead.faults.headSize = 5;
  l = List(Write({}, {File("a.txt", Text("alpha")), shortHead}), "out.quv");
  EXPECT_EQ(l.entries.size(), 1u);
  ASSERT_EQ(l.problems.size(), 1u);
  EXPECT_NE(l.problems[0].find("a damaged header"), std::string::npos) << l.problems[0];
}

}  // namespace
