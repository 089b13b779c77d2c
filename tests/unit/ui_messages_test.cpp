/*
 * Tests the message lookup and the prompt functions that sit between the engine and a UI backend.
 * The message tests call LoadText directly. The prompt tests run against a RecordingUi fixture.
 * The prompt functions read and change that fixture's state (ErrorLinesShown, CancelState,
 * Password, SkipAll, OverwriteAll). They consume its queued answers (passwords, replaces, renames)
 * in order. Its lines and calls record what was shown and asked.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/recording_ui.h"
#include "platform/messages.h"
#include "ui/prompts.h"

namespace {

TEST(MessagesTest, TextsByIdFromTheStringTable) {
  EXPECT_STREQ(LoadText(126), "Error");
  EXPECT_STREQ(LoadText(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(LoadText(127),
               "Errors encountered while performing the operation\nLook at the information window for more details");
  EXPECT_STREQ(LoadText(155), "created automatically before extraction.</lI></ul>");
  // Ids the table lacks give an empty string, not null, so the next test can read the first
  // character of any result.
  for (uint32_t missing : {122u, 516u, 835u, 1135u, 99u, 156u}) EXPECT_STREQ(LoadText(missing), "") << missing;
}

TEST(MessagesTest, EveryIdOfTheTableHasItsText) {
  for (uint32_t id = 100; id <= 155; id++) {
    // Across 100..155, the ids that have text are 100–133 except 122, plus 150–155; 134–149 have
    // none.
    bool present = (id <= 133 && id != 122) || id >= 150;
    EXPECT_EQ(LoadText(id)[0] != 0, present) << id;
  }
}

// Eight calls fill distinct buffers, so the ninth call (id 126) reuses the first one: first now
// holds "Error", not the text of 100.
TEST(MessagesTest, NinthCallReusesTheFirstBuffer) {
  const char* first = LoadText(100);
  for (uint32_t id = 101; id <= 107; id++) LoadText(id);
  const char* ninth = LoadText(126);
  EXPECT_EQ(first, ninth);
  EXPECT_STREQ(first, "Error");
}

TEST(PromptsTest, PercentDone) {
  struct {
    uint32_t done, total, percent;
  } cases[] = {
      {500000, 1000000, 50}, {3000000, 6000000, 49}, {5, 0, 0}, {7, 5, 100}, {0, 10, 0}, {10, 10, 100},
  };
  // A zero total gives 0, and done past total gives 100. The 3000000/6000000 case expects 49, not
  // 50.
  for (const auto& c : cases) EXPECT_EQ(PercentDone(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

class PromptsStateTest : public ::testing::Test {
 protected:
  RecordingUi ui;
};

// Once CancelState is set, ShowErrorLine neither counts nor writes, but AddErrorLine still counts.
// A null AddErrorLine counts without adding a line, hence a count of 3 with 2 lines.
TEST_F(PromptsStateTest, ErrorLinesStopAfterCancelExceptAddErrorLine) {
  ShowErrorLine("CRC failed in %s", "a.txt");
  EXPECT_EQ(ui.state.ErrorLinesShown, 1);
  ui.state.CancelState = 1;
  ShowErrorLine("CRC failed in %s", "b.txt");
  EXPECT_EQ(ui.state.ErrorLinesShown, 1);
  AddErrorLine("Not enough memory");
  EXPECT_EQ(ui.state.ErrorLinesShown, 2);
  AddErrorLine(nullptr);
  EXPECT_EQ(ui.state.ErrorLinesShown, 3);
  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[0].text, "CRC failed in a.txt");
  EXPECT_TRUE(ui.lines[0].isError);
  EXPECT_EQ(ui.lines[1].text, "Not enough memory");
}

TEST_F(PromptsStateTest, EmptyTextsProduceNoLine) {
  // Unlike the null above, empty texts are not counted at all.
  ShowErrorLine(LoadText(MsgSeekError), "x");
  AddErrorLine("");
  EXPECT_EQ(ui.state.ErrorLinesShown, 0);
  EXPECT_TRUE(ui.lines.empty());
}

TEST_F(PromptsStateTest, ReportMessageShowsPercentUnchanged) {
  // The text is written as it is, not used as a format, so "%s" survives.
  ReportMessage("Extracting from 100%s.q00");
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].text, "Extracting from 100%s.q00");
  EXPECT_FALSE(ui.lines[0].isError);
}

// The first answer is kept in state.Password and reused for the next file with no second prompt.
// Once it is cleared and no answer is queued, the call fails, empties out and sets CancelState.
TEST_F(PromptsStateTest, PasswordIsAskedOnceAndRefusalCancels) {
  ui.passwords.push_back("secret");
  char out[128];
  EXPECT_TRUE(AskPassword("a.txt", out));
  EXPECT_STREQ(out, "secret");
  EXPECT_TRUE(AskPassword("b.txt", out));
  EXPECT_STREQ(out, "secret");
  EXPECT_EQ(ui.calls.size(), 1u);

  MemFill(ui.state.Password, 0, sizeof(ui.state.Password));
  EXPECT_FALSE(AskPassword("c.txt", out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ui.state.CancelState, 1);
}

// An empty answer fails without cancelling, and the next call prompts again.
TEST_F(PromptsStateTest, EmptyPasswordDoesNotCancelAndAsksAgain) {
  ui.passwords.push_back("");
  ui.passwords.push_back("pw");
  char out[128];
  EXPECT_FALSE(AskPassword("a", out));
  EXPECT_EQ(ui.state.CancelState, 0);
  EXPECT_TRUE(AskPassword("a", out));
  EXPECT_STREQ(out, "pw");
}

// SkipAll and OverwriteAll answer later calls without prompting. A rename with no new name asks
// the replace question again, and Cancel sets CancelState.
TEST_F(PromptsStateTest, ReplaceAnswers) {
  char name[1024] = "no-such-file.txt";
  ui.replaces = {UiBackend::SkipAll};
  EXPECT_EQ(AskReplace(name, 1, 0, false), 'N');
  EXPECT_TRUE(ui.state.SkipAll);
  EXPECT_EQ(AskReplace(name, 1, 0, false), 'N');  // no prompt any more
  EXPECT_EQ(ui.calls.size(), 1u);

  ui.state.SkipAll = false;
  ui.replaces = {UiBackend::Rename};
  ui.renames = {"renamed.txt"};
  EXPECT_EQ(AskReplace(name, 1, 0, false), 'R');
  EXPECT_STREQ(name, "renamed.txt");

  ui.replaces = {UiBackend::Rename, UiBackend::Cancel};  // a refused rename asks again
  EXPECT_EQ(AskReplace(name, 1, 0, false), 'C');
  EXPECT_EQ(ui.state.CancelState, 1);

  ui.state.CancelState = 0;
  ui.replaces = {UiBackend::ReplaceAll};
  EXPECT_EQ(AskReplace(name, 1, 0, false), 'Y');
  EXPECT_TRUE(ui.state.OverwriteAll);
  ui.calls.clear();
  EXPECT_EQ(AskReplace(name, 1, 0, false), 'Y');
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(PromptsStateTest, ReportExtractingWritesTheLineAndTellsWhetherToGoOn) {
  // The line is written even after cancel, with "Extracting " or "Skipping " by the flag. Only the
  // return value reports the cancel.
  EXPECT_TRUE(ReportExtracting("dir\\a.txt", false));
  EXPECT_TRUE(ReportExtracting("b.txt", true));
  ui.state.CancelState = 1;
  EXPECT_FALSE(ReportExtracting("c.txt", false));
  ASSERT_EQ(ui.lines.size(), 3u);
  EXPECT_EQ(ui.lines[0].text, "Extracting dir\\a.txt");
  EXPECT_EQ(ui.lines[1].text, "Skipping b.txt");
}

}  // namespace
