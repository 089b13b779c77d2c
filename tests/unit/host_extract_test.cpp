// The extraction driver and the output-file lifecycle, on archives written by the independent writer and
// with scripted answers to the prompts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/flow.h"
#include "tests/unit/recording_ui.h"
#include "tests/unit/scratch_extract_fixture.h"
#include "tools/quvpack/quvwriter.h"

namespace fs = std::filesystem;

namespace {

// Packs a DOS timestamp: year since 1980 from bit 25, month from bit 21, day from bit 16, hour
// from bit 11, minute from bit 5, and seconds halved in the low five bits. Odd seconds cannot be
// kept (31 stores 15, which reads back as 30), so the tests use only even seconds.
uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
         (second / 2);
}

// Gives the expected mtime through mktime in the local zone, so the tests expect DOS times to be
// read as local time. A tm_isdst of -1 lets mktime decide daylight saving for that date.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Copies the characters of s into bytes, as the writer's comment option takes them.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class ExtractTest : public ScratchExtractTest {
 protected:
  // Writes the archive and extracts it into dest_; returns the exit code.
  int Extract(quvw::ArchiveOptions options, const std::vector<quvw::Entry>& entries) {
    quvw::ArchiveWriter writer(options);
    for (const quvw::Entry& e : entries) writer.Add(e);
    // The archive always sits in root_ beside dest_, which is why the hostile-name test allows
    // this one name in root_.
    std::string path = (root_ / "archive.quv").string();
    writer.WriteFiles(path);
    // The result is read from the reporter after the run, so a test sees the worst outcome of all
    // entries, not just the last one.
    RunExtraction(path.c_str(), ui.state.Reporter);
    return ui.state.Reporter.exitCode;
  }
  int Extract(const std::vector<quvw::Entry>& entries) { return Extract(quvw::ArchiveOptions(), entries); }
};

TEST_F(ExtractTest, TreeWithFoldersTimesAndAttributes) {
  quvw::Entry readOnly = File("docs/sub/locked.txt", "read only");
  // 0x21 sets the DOS read-only bit (0x01) and the archive bit (0x20); only the read-only part is
  // checked below.
  readOnly.attributes = 0x21;
  quvw::Entry dated = File("docs/a.txt", "alpha");
  dated.dosTime = DosTime(2021, 6, 15, 10, 20, 30);
  quvw::Entry folder = Folder("docs/sub");
  // Six seconds store as 3 and read back as exactly 6.
  folder.dosTime = DosTime(2019, 1, 2, 3, 4, 6);
  quvw::Entry nonAscii = File("Caf\xc3\xa9/cr\xc3\xa8me.txt", "utf8 name");
  // docs/sub's folder entry comes before locked.txt is written into it, so the mtime check on
  // docs/sub passes only if folder times are applied after their contents are written.
  EXPECT_EQ(Extract({Folder("docs"), dated, folder, readOnly, File("empty.txt", ""), Folder("void"), nonAscii}), 0);

  EXPECT_EQ(ReadFile(dest_ / "docs/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dest_ / "docs/sub/locked.txt"), "read only");
  EXPECT_EQ(ReadFile(dest_ / "Caf\xc3\xa9/cr\xc3\xa8me.txt"), "utf8 name");
  EXPECT_TRUE(fs::is_regular_file(dest_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(dest_ / "empty.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(dest_ / "void"));

  struct stat st;
  ASSERT_EQ(stat((dest_ / "docs/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalTime(2021, 6, 15, 10, 20, 30));
  ASSERT_EQ(stat((dest_ / "docs/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalTime(2019, 1, 2, 3, 4, 6));
  ASSERT_EQ(stat((dest_ / "docs/sub/locked.txt").c_str(), &st), 0);
  // 0222 covers the owner, group and other write bits; the read-only attribute must clear all
  // three.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // The progress line shows the stored name with its backslash, although the file lands at
  // docs/a.txt.
  EXPECT_TRUE(ui.HasLine("Extracting docs\\a.txt"));
}

TEST_F(ExtractTest, HostileNamesStayInsideTheDestination) {
  struct {
    const char* stored;
    const char* landed;
  } cases[] = {
      {"..\\..\\evil.txt", "evil.txt"},
      {"C:\\x\\y.txt", "x/y.txt"},
      {"\\\\server\\share\\dir\\net.txt", "dir/net.txt"},
      {"/etc/abs.txt", "etc/abs.txt"},
      {"a\\..\\..\\b\\up.txt", "b/up.txt"},
      {"..\\..\\", nullptr},
  };
  std::vector<quvw::Entry> entries;
  for (const auto& c : cases) entries.push_back(File(c.stored, c.stored));
  // The exit code is ignored here; only where the files land is checked.
  Extract(entries);
  for (const auto& c : cases) {
    if (c.landed == nullptr) continue;
    EXPECT_EQ(ReadFile(dest_ / c.landed), c.stored) << c.stored;
  }
  // Nothing was written beside the destination.
  std::vector<std::string> outside;
  for (auto& p : fs::directory_iterator(root_))
    if (p.path().filename() != "dest" && p.path().filename() != "archive.quv") outside.push_back(p.path().string());
  EXPECT_TRUE(outside.empty());
}

TEST_F(ExtractTest, DamagedDataLeavesNoFile) {
  quvw::Entry bad = File("bad.txt", "payload that fails its CRC");
  bad.faults.badDataCrc = true;
  // Exit code 3 marks the CRC failure, but good.txt is still written and the failed output is not
  // kept.
  EXPECT_EQ(Extract({File("good.txt", "fine"), bad}), 3);
  EXPECT_FALSE(fs::exists(dest_ / "bad.txt"));
  EXPECT_EQ(ReadFile(dest_ / "good.txt"), "fine");
  EXPECT_TRUE(ui.HasLine("CRC failed in bad.txt"));
}

TEST_F(ExtractTest, StoredBytesLabelledCompressedFailTheirCrcAndAreNotKept) {
  quvw::Entry packed = File("packed.bin", "stored bytes labelled as compressed");
  // Method 0x33 labels the raw bytes as compressed, so decoding them yields wrong output whose CRC
  // fails.
  packed.faults.method = 0x33;
  EXPECT_EQ(Extract({packed}), 3);
  EXPECT_TRUE(ui.HasLine("CRC failed in packed.bin"));
  EXPECT_FALSE(fs::exists(dest_ / "packed.bin"));
}

TEST_F(ExtractTest, UnknownVersionIsReportedAndSkipped) {
  quvw::Entry old = File("old.bin", "data");
  old.unpVersion = 20;
  old.faults.method = 0x33;
  // The unknown entry gives exit code 1 without stopping the run: next.txt is still extracted.
  EXPECT_EQ(Extract({old, File("next.txt", "next")}), 1);
  EXPECT_TRUE(ui.HasLine("Unknown method in old.bin"));
  EXPECT_FALSE(fs::exists(dest_ / "old.bin"));
  EXPECT_EQ(ReadFile(dest_ / "next.txt"), "next");
}

TEST_F(ExtractTest, ExistingFilesFollowTheAnswers) {
  std::ofstream(dest_ / "keep.txt") << "old keep";
  std::ofstream(dest_ / "swap.txt") << "old swap";
  fs::create_directories(dest_ / "dir");
  std::ofstream(dest_ / "dir/old.txt") << "old";
  // One answer is used for each replace prompt in entry order: keep.txt is skipped, swap.txt is
  // replaced, and dir/old.txt is renamed to the name from renames, which lands in the same folder.
  ui.replaces = {UiBackend::Skip, UiBackend::Replace, UiBackend::Rename};
  ui.renames = {"new.txt"};
  EXPECT_EQ(Extract({File("keep.txt", "new keep"), File("swap.txt", "new swap"), File("dir/old.txt", "renamed")}), 0);
  EXPECT_EQ(ReadFile(dest_ / "keep.txt"), "old keep");
  EXPECT_EQ(ReadFile(dest_ / "swap.txt"), "new swap");
  EXPECT_EQ(ReadFile(dest_ / "dir/old.txt"), "old");
  EXPECT_EQ(ReadFile(dest_ / "dir/new.txt"), "renamed");
}

TEST_F(ExtractTest, SkippedEntryOfSolidArchiveStillAdvancesTheStream) {
  std::ofstream(dest_ / "first.txt") << "mine";
  ui.replaces = {UiBackend::Skip};
  quvw::ArchiveOptions options;
  options.solid = true;
  // In a solid archive second.txt's data follows first.txt's in one stream, so the skipped entry
  // must still be decoded for second.txt to come out right.
  EXPECT_EQ(Extract(options, {File("first.txt", "theirs"), File("second.txt", "second")}), 0);
  EXPECT_EQ(ReadFile(dest_ / "first.txt"), "mine");
  EXPECT_EQ(ReadFile(dest_ / "second.txt"), "second");
}

TEST_F(ExtractTest, FolderEntryOverAFileAsksAndReplaces) {
  std::ofstream(dest_ / "place") << "a file in the way";
  ui.replaces = {UiBackend::Replace};
  EXPECT_EQ(Extract({Folder("place"), File("place/inside.txt", "in")}), 0);
  EXPECT_TRUE(fs::is_directory(dest_ / "place"));
  EXPECT_EQ(ReadFile(dest_ / "place/inside.txt"), "in");
  // Only the folder over the file prompts; inside.txt lands in the new folder without asking.
  ASSERT_EQ(ui.calls.size(), 1u);
}

TEST_F(ExtractTest, EntriesThatAreNotExtracted) {
  quvw::Entry label = File("LABEL", "");
  // 0x08 is the DOS volume-label attribute.
  label.attributes = 0x08;
  quvw::Entry exactOnly = File("exact.txt", "only by exact mask");
  exactOnly.extraFlags = 0x0800;
  quvw::Entry continued = File("tail.bin", "second half");
  continued.extraFlags = quvw::kEntryContinued;
  // None of these three entries are written, and skipping them still ends with exit code 0.
  EXPECT_EQ(Extract({label, exactOnly, continued, File("kept.txt", "kept")}), 0);
  EXPECT_FALSE(fs::exists(dest_ / "LABEL"));
  EXPECT_FALSE(fs::exists(dest_ / "exact.txt"));
  EXPECT_FALSE(fs::exists(dest_ / "tail.bin"));
  EXPECT_EQ(ReadFile(dest_ / "kept.txt"), "kept");
}

TEST_F(ExtractTest, ArchiveWithOnlyACommentWritesNothing) {
  quvw::ArchiveOptions options;
  options.hasComment = true;
  options.comment = Bytes("just a comment");
  // An archive with no entries ends with exit code 1 and creates nothing, not even folders.
  EXPECT_EQ(Extract(options, {}), 1);
  EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(ExtractTest, EncryptedEntryWithoutPasswordStopsTheRun) {
  quvw::ArchiveOptions options;
  options.password = u"secret";
  options.fixedSalt = true;
  quvw::Entry plain = File("plain.txt", "open");
  plain.encrypt = 0;
  // No password is given to the extractor, so plain.txt (not encrypted) is written, secret.txt
  // fails, and later.txt is never reached because the run stops.
  Extract(options, {plain, File("secret.txt", "hidden"), File("later.txt", "later")});
  EXPECT_TRUE(ui.HasLine("Wrong password for secret.txt"));
  EXPECT_FALSE(fs::exists(dest_ / "secret.txt"));
  EXPECT_FALSE(fs::exists(dest_ / "later.txt"));
  EXPECT_EQ(ReadFile(dest_ / "plain.txt"), "open");
  EXPECT_EQ(ui.state.CancelState, 1);
}

TEST_F(ExtractTest, CancelInTheReplacePromptEndsWith255AndNoPartialFile) {
  std::ofstream(dest_ / "a.txt") << "old";
  ui.replaces = {UiBackend::Cancel};
  // The archive is built here instead of through Extract because a cancel ends the process:
  // EXPECT_EXIT runs the extraction in a child process and expects status 255.
  quvw::ArchiveWriter writer{quvw::ArchiveOptions()};
  writer.Add(File("a.txt", "new"));
  std::string path = (root_ / "archive.quv").string();
  writer.WriteFiles(path);
  EXPECT_EXIT(RunExtraction(path.c_str(), ui.state.Reporter), ::testing::ExitedWithCode(255), "");
  // The file on disk still holds the old bytes, so the cancel left no partly written output over
  // it.
  EXPECT_EQ(ReadFile(dest_ / "a.txt"), "old");
}

}  // namespace
