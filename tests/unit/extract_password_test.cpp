// An encrypted entry that gets no password is left out, and the run must say so in its exit code: a refused
// prompt is a cancel (UserBreak at exit), an empty password accepted without a cancel is a warning. Built
// from the byte-level fixture so that it runs natively and under Wine alike.
#include <gtest/gtest.h>

#include <string>

#include "app/flow.h"
#include "archive_fixture.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform_temp_dir.h"

namespace {

using namespace archive_fixture;

class ExtractPasswordTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ui.state.ErrorLinesShown = 0;
    MemFill(ui.state.Password, 0, sizeof(ui.state.Password));
  }
  void TearDown() override {
    MemFill(ui.state.Password, 0, sizeof(ui.state.Password));
    ui.state.CancelState = 0;
    ReaderTest::TearDown();
  }
  static bool Exists(const std::string& name) { return OsGetFileAttributes(name.c_str()) != kInvalidAttributes; }
};

TEST_F(ExtractPasswordTest, AnEntryLeftOutForWantOfAPasswordIsNeverASuccess) {
  struct Case {
    const char* what;
    bool answered;  // the prompt was accepted (with an empty text) rather than refused
    int32_t exitCode;
    int32_t cancelState;
  } cases[] = {
      {"empty password", true, Warning, 0},
      {"refused prompt", false, Success, 1},  // the main routine turns the cancel into UserBreak at exit
  };
  platform_test::TempDir dest;
  char saved[kNameSize];
  ASSERT_NE(OsGetCurrentDirectory(sizeof(saved), saved), 0u);
  for (const Case& c : cases) {
    ui.state.Reporter.Reset();
    ui.state.CancelState = 0;
    ui.lines.clear();
    ui.passwords.clear();
    if (c.answered) ui.passwords.push_back("");

    Entry plain;
    plain.name = "plain.txt";
    plain.data = {'o', 'p', 'e', 'n'};
    Entry secret;
    secret.name = "secret.txt";
    secret.flags = EntryEncrypted;
    secret.data = Bytes(16, 0x5A);
    std::string archive = Write(Archive({EntryBlock(plain), EntryBlock(secret)}));
    char archivePath[kNameSize];
    ASSERT_NE(OsGetFullPathName(archive.c_str(), sizeof(archivePath), archivePath), 0u);

    ASSERT_TRUE(OsSetCurrentDirectory(dest.Path().c_str()));
    RunExtraction(archivePath, ui.state.Reporter);
    OsSetCurrentDirectory(saved);

    EXPECT_EQ(ui.state.Reporter.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(ui.state.CancelState, c.cancelState) << c.what;
    EXPECT_TRUE(ui.HasLine("Wrong password for secret.txt")) << c.what;
    EXPECT_TRUE(Exists(dest.Path("plain.txt"))) << c.what;
    EXPECT_FALSE(Exists(dest.Path("secret.txt"))) << c.what;
    OsDeleteFile((dest.Path("plain.txt")).c_str());
  }
}

}  // namespace
