// Security descriptors and data streams that follow a file entry as sub-blocks. The handler is driven
// through a whole extraction of byte-level archives, with a recording system in place of the platform's
// (so that the rules show on any platform) and, under Wine, with the platform itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/flow.h"
#include "archive_fixture.h"
#include "extract/sub_blocks.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform_temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace archive_fixture;

// Answers as a system with security and streams would, and records what it was asked.
class RecordingSystem : public SubBlockSystem {
 public:
  // Switches set per case: whether the system has security and streams, whether the token opens,
  // whether SeSecurityPrivilege is granted and whether descriptors are accepted.
  bool security = true, streams = true;
  bool tokenOpens = true, grantSecurity = true, accept = true;
  std::vector<std::string> calls;
  std::vector<Bytes> descriptors;
  // The part mask passed with each descriptor, so a test can see whether the system list was asked
  // for.
  std::vector<uint32_t> parts;

  bool HasSecurity() override { return security; }
  bool HasStreams() override { return streams; }
  bool OpenProcessToken(OsHandle* token) override {
    calls.push_back("token");
    *token = 7;
    return tokenOpens;
  }
  bool EnablePrivilege(OsHandle, const char* privilege) override {
    calls.push_back(privilege);
    // Only SeSecurityPrivilege can be refused; every other privilege is granted.
    return std::string(privilege) == "SeSecurityPrivilege" ? grantSecurity : true;
  }
  void CloseToken(OsHandle) override { calls.push_back("close"); }
  bool ApplyDescriptor(const char* name, const WChar*, uint32_t what, const byte* descriptor) override {
    calls.push_back(std::string("set ") + name);
    parts.push_back(what);
    // The descriptor's own length: the fixtures below end with their last list.
    descriptors.push_back(Bytes(descriptor, descriptor + lastSize));
    return accept;
  }
  // Stays 0 unless a test sets it, and then descriptors are recorded empty.
  size_t lastSize = 0;
};

// A self-relative descriptor: owner the administrators (S-1-5-32-544), group the local system (S-1-5-18),
// and a discretionary list with one entry that allows `mask` to Everyone (S-1-1-0).
Bytes Descriptor(uint32_t mask) {
  // The owner SID is 16 bytes and the group SID 12, so the owner sits at offset 20, the group at
  // 36 and the discretionary list at 48.
  const Bytes administrators = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  const Bytes system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const Bytes everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Revision 1 and a padding byte, then the control word and four 32-bit offsets: owner, group,
  // system list (0, none) and discretionary list.
  Bytes d = {1, 0};
  Put16(d, 0x8004);  // self-relative, list present
  Put32(d, 20);
  Put32(d, static_cast<uint32_t>(20 + administrators.size()));
  Put32(d, 0);
  Put32(d, static_cast<uint32_t>(20 + administrators.size() + system.size()));
  Append(d, administrators);
  Append(d, system);
  // The entry is type 0 and flags 0, followed by its size 8 + 12 = 20, the mask and the SID.
  Bytes ace = {0, 0};  // allowed, no inheritance
  Put16(ace, static_cast<uint32_t>(8 + everyone.size()));
  Put32(ace, mask);
  Append(ace, everyone);
  // List header: revision 2, padding, size 8 + 20 = 28, one entry, padding; the whole descriptor
  // comes to 48 + 28 = 76 bytes.
  d.push_back(2);
  d.push_back(0);
  Put16(d, static_cast<uint32_t>(8 + ace.size()));
  Put16(d, 1);
  Put16(d, 0);
  Append(d, ace);
  return d;
}

// Attributes default to 0x20; a test passes others to see them kept on the extracted file.
Entry FileEntry(const std::string& name, const std::string& text, uint32_t attributes = 0x20) {
  Entry e;
  e.name = name;
  e.data.assign(text.begin(), text.end());
  e.attributes = attributes;
  return e;
}

// A sub-block entry named by its kind, whose data is the descriptor or stream contents; a stream
// name goes into the sub-area as 16-bit units.
Entry SubEntry(const char* kind, const Bytes& data, const std::u16string& stream = u"") {
  Entry e;
  e.type = SubBlock;
  e.name = kind;
  e.data = data;
  e.attributes = 0;
  for (char16_t unit : stream) Put16(e.subArea, unit);
  return e;
}

class SubBlockTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    // The privilege state is cleared here and in TearDown, so no test starts with privileges
    // already requested.
    SubBlockPrivileges() = PrivilegeState{false, false};
    // Replaces the platform's handler with the recorder; TearDown puts nullptr back.
    InstallSubBlockSystem(&system);
  }
  void TearDown() override {
    InstallSubBlockSystem(nullptr);
    SubBlockPrivileges() = PrivilegeState{false, false};
    ReaderTest::TearDown();
  }
  // Extracts the blocks into `dest` and returns the exit code.
  int32_t Extract(const std::vector<Bytes>& blocks, platform_test::TempDir& dest) {
    // RunExtraction writes into the current folder, so the folder is switched to dest for the run
    // and restored afterwards.
    ui.ResetRun();
    ui.lines.clear();
    std::string archive = Write(Archive(blocks));
    char archivePath[kNameSize];
    EXPECT_NE(OsGetFullPathName(archive.c_str(), sizeof(archivePath), archivePath), 0u);
    char saved[kNameSize];
    EXPECT_NE(OsGetCurrentDirectory(sizeof(saved), saved), 0u);
    EXPECT_TRUE(OsSetCurrentDirectory(dest.Path().c_str()));
    RunExtraction(archivePath, ui.state.Reporter);
    OsSetCurrentDirectory(saved);
    return ui.state.Reporter.exitCode;
  }
  // Reads at most 256 bytes, enough for these fixtures, and returns "<absent>" when the file
  // cannot be opened.
  static std::string Contents(const std::string& name) {
    OsHandle h = OsCreateFile(name.c_str(), kAccessRead, kShareRead, kOpenExisting, 0);
    if (h == kInvalidOsHandle) return "<absent>";
    char buffer[256];
    uint32_t done = 0;
    OsReadFile(h, buffer, sizeof(buffer), &done);
    OsCloseHandle(h);
    return std::string(buffer, done);
  }
  static bool Exists(const std::string& name) { return OsGetFileAttributes(name.c_str()) != kInvalidAttributes; }
  // Only error lines count; tests use this to require that a run showed no error.
  std::vector<std::string> VisibleErrors() const {
    std::vector<std::string> out;
    for (const RecordingUi::Line& l : ui.lines)
      if (l.isError) out.push_back(l.text);
    return out;
  }

  RecordingSystem system;
};

TEST_F(SubBlockTest, DescriptorsAskForThePrivilegesOnceAndTakeTheSystemListOnlyWithTheSecurityPrivilege) {
  const Bytes descriptor = Descriptor(0x1F01FF);
  system.lastSize = descriptor.size();
  struct Case {
    const char* what;
    bool tokenOpens, grantSecurity;
    std::vector<std::string> calls;
    // 0xF and 0x7 differ only in bit 0x8, which appears only when SeSecurityPrivilege is granted.
    uint32_t parts;
  } cases[] = {
      {"privilege granted", true, true,
       {"token", "SeSecurityPrivilege", "SeRestorePrivilege", "close", "set one.txt", "set two.txt"}, 0xF},
      {"privilege not granted", true, false,
       {"token", "SeSecurityPrivilege", "SeRestorePrivilege", "close", "set one.txt", "set two.txt"}, 0x7},
      {"no token", false, true, {"token", "set one.txt", "set two.txt"}, 0x7},
  };
  for (const Case& c : cases) {
    // Cleared per case, so each case's calls begin with a new token request.
    SubBlockPrivileges() = PrivilegeState{false, false};
    system.calls.clear();
    system.parts.clear();
    system.descriptors.clear();
    system.tokenOpens = c.tokenOpens;
    system.grantSecurity = c.grantSecurity;
    platform_test::TempDir dest;
    // Two files are each followed by the same descriptor, so the privilege requests come before
    // the first set and are not repeated for the second.
    int32_t code = Extract({EntryBlock(FileEntry("one.txt", "1")), EntryBlock(SubEntry("ACL", descriptor)),
                            EntryBlock(FileEntry("two.txt", "2")), EntryBlock(SubEntry("ACL", descriptor))},
                           dest);
    EXPECT_EQ(code, Success) << c.what;
    EXPECT_EQ(system.calls, c.calls) << c.what;
    // Both descriptors get the same part mask.
    EXPECT_EQ(system.parts, std::vector<uint32_t>(2, c.parts)) << c.what;
    ASSERT_EQ(system.descriptors.size(), 2u) << c.what;
    // The recorder copied lastSize bytes, so this compares the whole descriptor as the system
    // received it.
    EXPECT_EQ(system.descriptors[0], descriptor) << c.what;  // passed on unchanged
  }
}

TEST_F(SubBlockTest, ARefusedDescriptorIsAQuietWarningAndTheRunGoesOn) {
  Bytes good = Descriptor(0x120089);
  system.lastSize = good.size();
  Bytes pastItsEnd = good;
  // Offset 48 + 2 is the low byte of the list's size, so the list claims 200 bytes where only 28
  // exist.
  pastItsEnd[48 + 2] = 200;  // the list claims more bytes than there are
  Bytes notSelfRelative = good;
  // Byte 3 is the high byte of the control word 0x8004, so zeroing it clears the self-relative
  // flag.
  notSelfRelative[3] = 0;
  struct Case {
    const char* what;
    Bytes descriptor;
    bool accept;
    // Only the well-formed descriptor reaches the system (one set call); the malformed ones are
    // dropped before ApplyDescriptor is called.
    size_t setCalls;
  } cases[] = {
      {"refused by the system", good, false, 1},
      {"list past the end", pastItsEnd, true, 0},
      {"not self-relative", notSelfRelative, true, 0},
      {"too short", Bytes(good.begin(), good.begin() + 12), true, 0},
      {"larger than any descriptor", Bytes(kMaxDescriptorSize + 1, 1), true, 0},
  };
  // The too-short case keeps 12 bytes, less than the 20-byte header; the oversized one is
  // kMaxDescriptorSize + 1 bytes.
  for (const Case& c : cases) {
    system.calls.clear();
    system.accept = c.accept;
    platform_test::TempDir dest;
    int32_t code = Extract({EntryBlock(FileEntry("one.txt", "1")), EntryBlock(SubEntry("ACL", c.descriptor)),
                            EntryBlock(FileEntry("two.txt", "2"))},
                           dest);
    // Every case ends as a Warning with no error line, and two.txt after it is still extracted.
    EXPECT_EQ(code, Warning) << c.what;
    EXPECT_TRUE(VisibleErrors().empty()) << c.what;
    EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "set one.txt"), static_cast<long>(c.setCalls))
        << c.what;
    EXPECT_EQ(Contents(dest.Path("two.txt")), "2") << c.what;
  }
}

TEST_F(SubBlockTest, OnlyAFileProducedCompletelyTakesItsSubBlocks) {
  const Bytes descriptor = Descriptor(0x120089);
  system.lastSize = descriptor.size();
  Entry broken = FileEntry("broken.txt", "data");
  // The stored CRC is set to 1 instead of being computed from the data, so the file fails its
  // check.
  broken.crcFromData = false;
  broken.fileCrc = 1;
  Entry damagedHeader = SubEntry("ACL", descriptor);
  // Shifts the sub-block header's CRC by one, so the header fails its check.
  damagedHeader.crcDelta = 1;
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
  } cases[] = {
      {"after a file that failed its CRC", {EntryBlock(broken), EntryBlock(SubEntry("ACL", descriptor))}},
      {"a sub-block whose header failed its CRC", {EntryBlock(FileEntry("one.txt", "1")), EntryBlock(damagedHeader)}},
      {"an unknown kind", {EntryBlock(FileEntry("one.txt", "1")), EntryBlock(SubEntry("XYZ", descriptor))}},
  };
  for (const Case& c : cases) {
    system.calls.clear();
    platform_test::TempDir dest;
    Extract(c.blocks, dest);
    // In none of the cases is the system called, not even for the token, and the broken file is
    // not left behind.
    EXPECT_TRUE(system.calls.empty()) << c.what;
    EXPECT_FALSE(Exists(dest.Path("broken.txt"))) << c.what;
  }
}

TEST_F(SubBlockTest, StreamsAreWrittenBesideTheFileWhichKeepsItsAttributesAndTimes) {
  platform_test::TempDir dest;
  const Bytes content = {'s', 't', 'r', 'e', 'a', 'm'};
  // "a" has a one-character name, so its stream path takes the ".\\" prefix; "ab" does not.
  int32_t code = Extract({EntryBlock(FileEntry("a", "base", 0x21)), EntryBlock(SubEntry("STM", content, u":x")),
                          EntryBlock(FileEntry("ab", "base")), EntryBlock(SubEntry("STM", content, u":y"))},
                         dest);
  EXPECT_EQ(code, Success);
  EXPECT_EQ(Contents(dest.Path(".\\a:x")), "stream");
  EXPECT_EQ(Contents(dest.Path("ab:y")), "stream");
  EXPECT_EQ(Contents(dest.Path("a")), "base");
  FoundFile found;
  // Reads back the base file's attributes and time after the stream was written into it.
  ASSERT_TRUE(FindFile(dest.Path("a").c_str(), nullptr, found));
  EXPECT_NE(found.attributes & kAttrReadOnly, 0u);  // read-only again after the stream was written
  TimeStamp stored;
  // FileEntry leaves dosTime at the Entry default, so that default is the time the file must
  // carry.
  UnpackDosTime(stored, Entry().dosTime);
  EXPECT_TRUE(SameTime(found.mtime, stored));  // the entry's time, not the time of the stream write
  ClearAttributes(dest.Path("a").c_str(), nullptr);
}

TEST_F(SubBlockTest, AStreamThatFailsOrCannotBeNamedLeavesNothing) {
  // The CRC is set to 1, as in the file case, so the stream data fails its check.
  Entry badData = SubEntry("STM", Bytes{'s', 't', 'r'}, u":x");
  badData.crcFromData = false;
  badData.fileCrc = 1;
  struct Case {
    const char* what;
    Entry sub;
    int32_t code;
  } cases[] = {
      {"data failing its CRC", badData, CrcError},
      {"path one unit too long", SubEntry("STM", Bytes{'s'}, u":" + std::u16string(kMaxStreamPath - 2, u'n')), CrcError},
  };
  // The long path is ":" plus kMaxStreamPath - 2 units; with "ab" in front it comes to
  // kMaxStreamPath + 1 units, one past the limit, and the run reports CrcError for it too.
  for (const Case& c : cases) {
    platform_test::TempDir dest;
    int32_t code = Extract({EntryBlock(FileEntry("ab", "base")), EntryBlock(c.sub)}, dest);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_FALSE(Exists(dest.Path("ab:x"))) << c.what;
    EXPECT_EQ(Contents(dest.Path("ab")), "base") << c.what;
    // Counting the folder's entries shows that neither failure left a file beside the base one.
    DirScanner scanner;
    scanner.SetMask(dest.Path("*").c_str());
    FoundFile found;
    int files = 0;
    while (scanner.Next(found)) files++;
    EXPECT_EQ(files, 1) << c.what << ": only the base file";
  }
}

TEST(StreamPathTest, OneCharacterNamesArePrefixedAndTheLengthIsBounded) {
  struct Case {
    std::u16string base, stream, path;  // an empty path: refused
  } cases[] = {
      {u"a", u":s", u".\\a:s"},
      {u"ab", u":s", u"ab:s"},
      {u"d\\a", u":s", u"d\\a:s"},
      {std::u16string(kMaxStreamPath - 2, u'b'), u":s", std::u16string(kMaxStreamPath - 2, u'b') + u":s"},
      {std::u16string(kMaxStreamPath - 1, u'b'), u":s", u""},
      {u"a", u":" + std::u16string(kMaxStreamPath - 4, u's'), u".\\a:" + std::u16string(kMaxStreamPath - 4, u's')},
      {u"a", u":" + std::u16string(kMaxStreamPath - 3, u's'), u""},
  };
  // The limit covers the whole path, prefix included: ".\\a" (3 units) plus ":" and kMaxStreamPath
  // - 4 units makes exactly kMaxStreamPath, and one more unit is refused; likewise a base of
  // kMaxStreamPath - 2 plus ":s" fits, while a base of kMaxStreamPath - 1 does not.
  for (const Case& c : cases) {
    // One unit beyond kMaxStreamPath, for the terminator.
    WChar path[kMaxStreamPath + 1] = {};
    std::u16string base = c.base, stream = c.stream;
    bool ok = StreamPath(reinterpret_cast<const WChar*>(base.c_str()), reinterpret_cast<const WChar*>(stream.c_str()), path);
    EXPECT_EQ(ok, !c.path.empty()) << c.base.size() << "+" << c.stream.size();
    if (ok) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(path)), c.path);
    }
  }
}

// The platform's own answer: Linux keeps neither, so both kinds pass without a word; a Windows system
// applies the descriptor, which reads back from the file.
TEST_F(SubBlockTest, ThePlatformsOwnSystem) {
  // SetUp installed the recorder; nullptr brings back the platform's own handler for this test.
  InstallSubBlockSystem(nullptr);
  platform_test::TempDir dest;
  // 0x1F01FF has bit 0x2 set, so the applied list lets Everyone write open.txt.
  const uint32_t kWriteData = 0x2;
  // Only open.txt is followed by a descriptor; plain.txt gets none.
  int32_t code = Extract({EntryBlock(FileEntry("plain.txt", "p")), EntryBlock(FileEntry("open.txt", "o")),
                          EntryBlock(SubEntry("ACL", Descriptor(0x1F01FF)))},
                         dest);
  EXPECT_EQ(code, Success);
  EXPECT_TRUE(VisibleErrors().empty());
#ifdef _WIN32
  // Whether Everyone may write the file, read back from its discretionary list.
  auto everyoneWrites = [&](const char* name) {
    byte buffer[4096];
    DWORD needed = 0;
    std::string path = dest.Path(name);
    if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer, sizeof(buffer), &needed)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    // A file whose discretionary list is absent or cannot be read counts as not writable by
    // Everyone.
    if (!GetSecurityDescriptorDacl(buffer, &present, &acl, &defaulted) || !present || acl == nullptr) return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    // The world SID built here is compared with each allowed entry's SID.
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    bool writes = false;
    // Any allowed entry for Everyone whose mask includes kWriteData makes the answer true.
    for (DWORD i = 0; i < acl->AceCount; i++) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (GetAce(acl, i, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
          EqualSid(&ace->SidStart, everyone) && (ace->Mask & kWriteData) != 0)
        writes = true;
    }
    FreeSid(everyone);
    return writes;
  };
  EXPECT_FALSE(everyoneWrites("plain.txt"));
  EXPECT_TRUE(everyoneWrites("open.txt"));
#else
  (void)kWriteData;
#endif
}

}  // namespace
