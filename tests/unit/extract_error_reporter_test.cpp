/*
 * Checks how the error reporter merges raised codes and how Fatal ends or returns. Each case
 * raises its codes in order on a fresh reporter, and the table shows that order matters: Warning
 * then UserBreak expects 1, while UserBreak then Warning expects 255.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "extract/error_reporter.h"
#include "recording_ui.h"

namespace {

struct RaiseCase {
  std::initializer_list<ExitCode> raised;
  int32_t expected;
};

TEST(ErrorReporterTest, RaiseKeepsTheMostImportantCode) {
  const RaiseCase cases[] = {
      {{CrcError, Warning}, 3},        {{CrcError, FatalError}, 3},    {{CreateError, CrcError}, 3},
      {{Warning, UserBreak}, 1},       {{UserBreak, CreateError}, 9},  {{Warning, FatalError}, 2},
      {{UserBreak, Warning}, 255},     {{UserBreak, FatalError}, 255}, {{FatalError, Warning}, 2},
      {{WriteError, MemoryError}, 8},  {{}, 0},
  };
  for (const RaiseCase& c : cases) {
    ErrorReporter r;
    // Reset runs first so that each case starts from exit code 0, which is exactly what the empty
    // list expects.
    r.Reset();
    for (ExitCode code : c.raised) r.Raise(code);
    EXPECT_EQ(r.exitCode, c.expected);
  }
}

TEST(ErrorReporterTest, ResetArmsBreakAndRetry) {
  ErrorReporter r;
  r.exitCode = 3;
  r.breakExits = false;
  r.noRetryPrompt = true;
  r.Reset();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.breakExits);
  EXPECT_FALSE(r.noRetryPrompt);
}

TEST(ErrorReporterTest, IgnoredBreakReturns) {
  RecordingUi ui;
  ui.state.Reporter.breakExits = false;
  Fatal(UserBreak);  // must come back without ending the process
  EXPECT_EQ(ui.state.Reporter.exitCode, 0);
}

TEST(ErrorReporterDeathTest, FatalEndsWithItsOwnCode) {
  RecordingUi ui;
  ui.state.Reporter.Raise(CrcError);
  // The CrcError raised before does not decide the status: each Fatal exits with its own code.
  EXPECT_EXIT(Fatal(FatalError), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(Fatal(MemoryError), ::testing::ExitedWithCode(8), "");
}

}  // namespace
