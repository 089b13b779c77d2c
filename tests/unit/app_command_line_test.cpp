/*
 * Checks ParseCommandLine against a table: each command line must give the expected silent flag
 * and write the expected setup arguments, which are the text after the program name with its
 * leading space kept. In the table, an unquoted /s or -s in either case turns silent mode on,
 * while /silent, /sx and a quoted "/s" do not.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/flow.h"

namespace {

// One row: the command line, the silent flag expected back, and the text expected in setupArgs.
struct SilentCase {
  const char* commandLine;
  bool silent;
  const char* setupArgs;
};

class CommandLineTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(CommandLineTest, SetsSilentModeAndSetupArguments) {
  const SilentCase& c = GetParam();
  char setupArgs[kNameSize];
  EXPECT_EQ(ParseCommandLine(c.commandLine, setupArgs, sizeof(setupArgs)), c.silent) << c.commandLine;
  EXPECT_EQ(std::string(setupArgs), c.setupArgs) << c.commandLine;
}

// An unquoted program name ends at its first slash, so C:/dir/setup.exe leaves /dir/setup.exe /s
// as the arguments; blanks alone after the name give an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(SilentCase{"setup.exe /s", true, " /s"},
                      SilentCase{"\"C:\\Program Files\\setup.exe\" /S", true, " /S"},
                      SilentCase{"\"setup.exe\" -s", true, " -s"},
                      SilentCase{"\"setup.exe\" x-s", false, " x-s"},
                      SilentCase{"\"setup.exe\" a/s", true, " a/s"},
                      SilentCase{"\"setup.exe\" /silent", false, " /silent"},
                      SilentCase{"\"setup.exe\" /sx", false, " /sx"},
                      SilentCase{"\"setup.exe\" \"/s\"", false, " \"/s\""},
                      SilentCase{"\"setup.exe\"    ", false, ""},
                      SilentCase{"\"setup.exe\"", false, ""},
                      SilentCase{"C:/dir/setup.exe /s", true, "/dir/setup.exe /s"},
                      SilentCase{"\"setup.exe /s", false, ""},  // unclosed quote: nothing is taken
                      SilentCase{"\"setup.exe\" /s other", true, " /s other"},
                      SilentCase{"\"setup.exe\" -S", true, " -S"},
                      SilentCase{"\"setup.exe\" \"a b\" /s", true, " \"a b\" /s"},
                      SilentCase{"\"setup.exe\" \"x /s\" y", false, " \"x /s\" y"},
                      SilentCase{"setup.exe", false, ""}));

}  // namespace
