// DiskFile: lifecycle, positions, the open-file table and the failure paths that do not end the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/disk_file.h"
#include "platform/paths.h"
#include "platform_temp_dir.h"
#include "recording_ui.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace {

using platform_test::TempDir;

class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitCharStep(); }

  std::string MakeFile(const char* relative, size_t size) {
    std::string name = dir.Path(relative);
    DiskFile file;
    EXPECT_TRUE(file.Create(name.c_str(), nullptr));
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++) content[i] = static_cast<char>('a' + i % 26);
    file.Write(content.data(), static_cast<uint32_t>(size));
    EXPECT_TRUE(file.Close());
    return name;
  }

  static std::string ReadAll(const std::string& name) {
    DiskFile file;
    if (!file.Open(name.c_str(), nullptr)) return "<missing>";
    std::string content;
    char buffer[4096];
    int32_t n;
    while ((n = file.Read(buffer, sizeof(buffer))) > 0) content.append(buffer, static_cast<size_t>(n));
    return content;
  }

  RecordingUi ui;
  TempDir dir;
};

TEST_F(DiskFileTest, CreateWriteCloseOpenReadDelete) {
  std::string name = dir.Path("life.bin");
  DiskFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.reportErrors);
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  EXPECT_TRUE(file.created);
  EXPECT_EQ(std::string(file.name), name);
  EXPECT_EQ(file.wideName[0], 0);
  file.Write("hello, world", 12);
  EXPECT_EQ(file.Tell(), 12);
  ASSERT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.created);  // Close keeps the flag; only a still-open file is deleted on destruction

  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  EXPECT_FALSE(file.created);
  char buffer[32] = {};
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 12);
  EXPECT_STREQ(buffer, "hello, world");
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);  // the end of the file
  file.Seek(7, Begin);
  EXPECT_EQ(file.GetByte(), 'w');
  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(FileExists(name.c_str(), nullptr));
}

TEST_F(DiskFileTest, WideNameIsUsedAndGivesTheEightBitName) {
  WChar wide[kNameSize];
  ASSERT_TRUE(AnsiToWide(dir.Path("w\xE9.txt").c_str(), wide, kNameSize));
  DiskFile file;
  ASSERT_TRUE(file.Create(nullptr, wide));
  EXPECT_EQ(std::string(file.name), dir.Path("w\xE9.txt"));
  EXPECT_EQ(std::u16string(file.wideName), std::u16string(wide));
  file.Write("w", 1);
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(FileExists(dir.Path("w\xE9.txt").c_str(), nullptr));
  DiskFile reader;
  ASSERT_TRUE(reader.Open("8-bit name ignored", wide));
  EXPECT_EQ(std::string(reader.name), "8-bit name ignored");
  EXPECT_EQ(reader.Length(), 1);
}

TEST_F(DiskFileTest, DestructionDeletesOnlyAnUnclosedCreatedFile) {
  std::string dropped = dir.Path("dropped.bin");
  std::string kept = dir.Path("kept.bin");
  std::string input = MakeFile("input.bin", 10);
  {
    DiskFile a, b, c;
    ASSERT_TRUE(a.Create(dropped.c_str(), nullptr));
    a.Write("x", 1);
    ASSERT_TRUE(b.Create(kept.c_str(), nullptr));
    b.Write("y", 1);
    ASSERT_TRUE(b.Close());
    ASSERT_TRUE(c.Open(input.c_str(), nullptr));
  }
  EXPECT_FALSE(FileExists(dropped.c_str(), nullptr));
  EXPECT_EQ(ReadAll(kept), "y");
  EXPECT_EQ(ReadAll(input).size(), 10u);
}

TEST_F(DiskFileTest, FailedOpenLeavesTheObjectAsItWas) {
  std::string name = MakeFile("present.bin", 4);
  DiskFile file;
  ASSERT_TRUE(file.Create(dir.Path("made.bin").c_str(), nullptr));
  ASSERT_TRUE(file.Close());
  EXPECT_FALSE(file.Open(dir.Path("absent.bin").c_str(), nullptr));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.created);
  EXPECT_EQ(std::string(file.name), dir.Path("made.bin"));

  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  EXPECT_FALSE(file.Open(dir.Path("absent.bin").c_str(), nullptr));
  EXPECT_TRUE(file.IsOpen());  // the open file is kept
  EXPECT_EQ(std::string(file.name), name);
  EXPECT_EQ(file.Length(), 4);

  DiskFile creator;
  EXPECT_FALSE(creator.Create(dir.Path("no\\such\\folder.bin").c_str(), nullptr));
  EXPECT_FALSE(creator.IsOpen());
  EXPECT_TRUE(creator.created);
  EXPECT_EQ(std::string(creator.name), dir.Path("no\\such\\folder.bin"));  // names stored all the same
}

TEST_F(DiskFileTest, ClosedFileSeeksAndClosesQuietly) {
  DiskFile file;
  EXPECT_TRUE(file.TrySeek(100, Begin));
  file.Seek(-5, End);  // a closed file: nothing happens, nothing is reported
  EXPECT_EQ(file.closeCount, 0u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.closeCount, 1u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.closeCount, 2u);
  EXPECT_FALSE(file.IsDevice());
}

TEST_F(DiskFileTest, SeekOriginsAndNegativeOffsets) {
  DiskFile file;
  ASSERT_TRUE(file.Open(MakeFile("hundred.bin", 100).c_str(), nullptr));
  struct Case {
    int64_t start;
    int64_t offset;
    SeekOrigin origin;
    int64_t expected;
  };
  const Case cases[] = {{0, 30, Begin, 30},   {50, -10, Current, 40}, {0, -10, End, 90},
                        {20, 5, Current, 25}, {0, 0, End, 100},       {0, 150, Begin, 150}};
  for (const Case& c : cases) {
    file.Seek(c.start, Begin);
    EXPECT_TRUE(file.TrySeek(c.offset, c.origin)) << c.offset;
    EXPECT_EQ(file.Tell(), c.expected) << c.start << " " << c.offset << " " << c.origin;
  }
  file.Seek(10, Begin);
  file.reportErrors = false;
  EXPECT_FALSE(file.TrySeek(-1, Begin));    // before the start of the file
  EXPECT_FALSE(file.TrySeek(-200, End));    // made absolute, still before the start
  EXPECT_EQ(file.Tell(), 10);
}

TEST_F(DiskFileTest, LengthAndGuardKeepThePosition) {
  DiskFile file;
  std::string name = MakeFile("guard.bin", 64);
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  file.Seek(17, Begin);
  EXPECT_EQ(file.Length(), 64);
  EXPECT_EQ(file.Tell(), 17);
  {
    FilePositionGuard guard(file);
    file.Seek(40, Begin);
  }
  EXPECT_EQ(file.Tell(), 17);
  {
    FilePositionGuard guard(file);
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(name.c_str(), nullptr));
    file.Seek(3, Begin);
  }
  EXPECT_EQ(file.Tell(), 3);  // the file was closed and reopened: the guard left it alone
}

TEST_F(DiskFileTest, PreallocSetsTheLengthAndRewinds) {
  DiskFile file;
  ASSERT_TRUE(file.Create(dir.Path("pre.bin").c_str(), nullptr));
  file.Prealloc(5000);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Length(), 5000);
  file.Write("abc", 3);
  file.Prealloc(2);  // cutting works too
  EXPECT_EQ(file.Length(), 2);
  EXPECT_EQ(file.Tell(), 0);
  file.Seek(1, Begin);
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.Length(), 1);
  ASSERT_TRUE(file.Close());
}

// Create by what is already at the name: nothing (most of an extraction), a file, a read-only file, a
// folder, a path through a missing folder. The answer and the error code are the platform's.
TEST_F(DiskFileTest, CreateAnswersByWhatIsAtTheName) {
  enum Before { Nothing, File, ReadOnlyFile, Folder, MissingFolder };
  struct Case {
    const char* what;
    Before before;
    bool created;
    uint32_t error;       // the last error after a failure
    int64_t lengthAfter;  // of the file at the name, -1: none
  };
  const Case cases[] = {
      {"nothing", Nothing, true, 0, 0},
      {"a file, emptied", File, true, 0, 0},
#ifndef _WIN32
      // Wine running as root lets the owner write a read-only file, so this is the posix backend's alone.
      {"a read-only file, kept", ReadOnlyFile, false, kErrorAccessDenied, 10},
#endif
      {"a folder", Folder, false, kErrorAccessDenied, -1},
      {"a missing folder on the path", MissingFolder, false, kErrorPathNotFound, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string relative = "case" + std::to_string(n++);
    std::string name = dir.Path(relative);
    if (c.before == File || c.before == ReadOnlyFile) MakeFile(relative.c_str(), 10);
    if (c.before == ReadOnlyFile) ASSERT_TRUE(SetAttributesByName(name.c_str(), nullptr, kAttrReadOnly));
    if (c.before == Folder) ASSERT_EQ(CreateFolder(name.c_str(), nullptr, 0), 0);
    if (c.before == MissingFolder) name += "\\inside.bin";
    DiskFile file;
    EXPECT_EQ(file.Create(name.c_str(), nullptr), c.created);
    EXPECT_EQ(file.IsOpen(), c.created);
    if (!c.created) EXPECT_EQ(OsGetLastError(), c.error);
    file.reportErrors = false;
    EXPECT_TRUE(file.Close());
    if (c.lengthAfter >= 0) {
      DiskFile reader;
      ASSERT_TRUE(reader.Open(name.c_str(), nullptr));
      EXPECT_EQ(reader.Length(), c.lengthAfter);
    }
    if (c.before == ReadOnlyFile) ClearAttributes(name.c_str(), nullptr);
  }
}

TEST_F(DiskFileTest, QuietFailuresReturnTheirValues) {
  DiskFile file;
  file.reportErrors = false;
  char buffer[16];
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(file.ReadOnce(buffer, 65536), -1);
  file.Write("abc", 3);  // silent
  EXPECT_EQ(file.Tell(), -1);

  // A read-only handle refuses writes; with reportErrors clear that is silent and changes nothing.
  std::string name = MakeFile("readonly-handle.bin", 5);
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  file.Write("zzzzz", 5);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(ui.state.Reporter.exitCode, Success);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadAll(name), "abcde");
}

TEST_F(DiskFileTest, EmptyWriteMakesNoCall) {
  // On a closed file a real write would fail and, with the retry prompt off, stop the process.
  DiskFile file;
  ui.state.Reporter.noRetryPrompt = true;
  file.Write("x", 0);  // a call would end the process here with the write error
}

TEST_F(DiskFileTest, ReportingVariantsRaiseOnlyForCreate) {
  DiskFile file;
  EXPECT_FALSE(file.OpenOrReport(dir.Path("absent.bin").c_str(), nullptr));
  EXPECT_EQ(ui.state.Reporter.exitCode, Success);
  EXPECT_FALSE(file.CreateOrReport(dir.Path("no\\dir\\x.bin").c_str(), nullptr));
  EXPECT_EQ(ui.state.Reporter.exitCode, CreateError);
  ASSERT_GE(ui.lines.size(), 2u);
  EXPECT_NE(ui.lines[ui.lines.size() - 2].text.find(dir.Path("absent.bin")), std::string::npos);
  EXPECT_NE(ui.lines.back().text.find(dir.Path("no\\dir\\x.bin")), std::string::npos);
  EXPECT_TRUE(file.CreateOrReport(dir.Path("ok.bin").c_str(), nullptr));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.OpenOrReport(dir.Path("ok.bin").c_str(), nullptr));
}

TEST_F(DiskFileTest, CloseAllDeletesOutputAndClosesInput) {
  std::string input = MakeFile("in.bin", 8);
  std::string output = dir.Path("out.bin");
  DiskFile reader, writer, finished;
  ASSERT_TRUE(reader.Open(input.c_str(), nullptr));
  ASSERT_TRUE(writer.Create(output.c_str(), nullptr));
  writer.Write("partial", 7);
  ASSERT_TRUE(finished.Create(dir.Path("done.bin").c_str(), nullptr));
  ASSERT_TRUE(finished.Close());

  EXPECT_TRUE(DiskFile::CloseAll());
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_FALSE(reader.reportErrors);
  EXPECT_FALSE(writer.reportErrors);
  EXPECT_TRUE(finished.reportErrors);  // not registered any more: untouched
  EXPECT_TRUE(FileExists(input.c_str(), nullptr));
  EXPECT_FALSE(FileExists(output.c_str(), nullptr));
  EXPECT_TRUE(FileExists(dir.Path("done.bin").c_str(), nullptr));
  EXPECT_TRUE(DiskFile::CloseAll());  // nothing left to do
}

TEST_F(DiskFileTest, FilesBeyondTheTableWorkButCloseAllMissesThem) {
  std::string input = MakeFile("many.bin", 3);
  const int kFiles = 260;
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < kFiles; i++) {
    files.emplace_back(new DiskFile);
    ASSERT_TRUE(files.back()->Open(input.c_str(), nullptr)) << i;
  }
  EXPECT_EQ(files.back()->GetByte(), 'a');  // the unregistered ones work normally
  EXPECT_TRUE(DiskFile::CloseAll());
  int stillOpen = 0;
  for (const auto& f : files) stillOpen += f->IsOpen() ? 1 : 0;
  EXPECT_EQ(stillOpen, kFiles - 256);
  for (int i = 256; i < kFiles; i++) EXPECT_TRUE(files[i]->IsOpen()) << i;
}

TEST_F(DiskFileTest, FailedCloseInCloseAllIsQuietAndLeavesNoStaleEntry) {
  std::string input = MakeFile("stale.bin", 3);
  std::unique_ptr<DiskFile> file(new DiskFile);
  ASSERT_TRUE(file->Open(input.c_str(), nullptr));
  ASSERT_TRUE(OsCloseHandle(file->handle));  // the handle goes away behind the object's back
  EXPECT_FALSE(DiskFile::CloseAll());         // its close fails: answered with false, nothing stops the run
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(ui.state.Reporter.exitCode, Success);
  file.reset();
  // The object is gone: an entry left for it in the table would be used here after its end.
  EXPECT_TRUE(DiskFile::CloseAll());
}

TEST_F(DiskFileTest, SetTimeAndAttributesOfTheFile) {
  std::string name = dir.Path("timed.bin");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  TimeStamp mtime;
  mtime.year = 2004;
  mtime.month = 10;
  mtime.day = 9;
  mtime.hour = 8;
  mtime.minute = 7;
  mtime.second = 6;
  mtime.fraction = 0;
  TimeStamp unset;
  EXPECT_TRUE(file.SetTime(&mtime, &unset, nullptr));
  ASSERT_TRUE(file.Close());
  FoundFile found;
  ASSERT_TRUE(FindFile(name.c_str(), nullptr, found));
  EXPECT_TRUE(SameTime(found.mtime, mtime));

  // A record that names no valid time (month 13) leaves the time as it was rather than setting 1601.
  TimeStamp invalid = mtime;
  invalid.month = 13;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, true));
  file.SetTime(&invalid, nullptr, nullptr);
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(FindFile(name.c_str(), nullptr, found));
  EXPECT_TRUE(SameTime(found.mtime, mtime)) << found.mtime.year;

  EXPECT_TRUE(file.SetAttributes(kAttrReadOnly));
  EXPECT_NE(GetAttributes(name.c_str(), nullptr) & kAttrReadOnly, 0u);
  EXPECT_TRUE(file.SetAttributes(0));
}

#ifndef _WIN32
// A front end whose retry answer lifts the file-size limit that made the write fail.
class LiftingUi : public RecordingUi {
 public:
  bool WriteRetryPrompt(const char* text, const char* caption) override {
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    unlimited.rlim_cur = unlimited.rlim_max;
    setrlimit(RLIMIT_FSIZE, &unlimited);
    return RecordingUi::WriteRetryPrompt(text, caption);
  }
};

TEST_F(DiskFileTest, RetriedPartialWriteRewindsAndWritesTheWholeBuffer) {
  std::string name = dir.Path("retry.bin");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);

  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  {
    LiftingUi ui;
    ui.retries.push_back(true);
    file.Write(data.data(), static_cast<uint32_t>(data.size()));  // fails after 300 bytes
    EXPECT_EQ(ui.calls.size(), 1u);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(file.Tell(), 1000);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadAll(name), data);  // not 300 bytes and then all 1000 again
}
#endif

}  // namespace
