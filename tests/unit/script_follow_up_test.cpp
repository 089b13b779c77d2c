// The system-independent rules of the follow-up actions: the module's arguments appended to a command,
// program and parameters, a shortcut's target, arguments and link name, and the temporary folder's name.
#include <gtest/gtest.h>

#include <string>

#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform_temp_dir.h"
#include "script/follow_up.h"
#include "script/script_reader.h"

namespace {

// The cases show that a blank is put between the command and the module's arguments only when the
// arguments do not start with one, and that empty arguments leave the command as it was; for
// example, "setup.exe" with "/X" gives "setup.exe /X".
TEST(FollowUpTest, SetupArgumentsAreAppended) {
  struct Case {
    const char* command;
    const char* setupArgs;
    const char* result;
  } cases[] = {
      {"setup.exe /S", " /X", "setup.exe /S /X"},
      {"setup.exe", "/X", "setup.exe /X"},
      {"setup.exe", "", "setup.exe"},
  };
  for (const Case& c : cases) {
    char command[kScriptTextSize];
    StrCopyBounded(command, c.command, sizeof(command));
    AppendSetupArgs(command, c.setupArgs);
    EXPECT_STREQ(command, c.result) << c.command;
  }
  // A command of kScriptTextSize - 3 characters leaves room for just two more before the
  // terminator, so the ten characters of " /argument" must be cut to fill the buffer to exactly
  // kScriptTextSize - 1 characters.
  char full[kScriptTextSize];
  std::string longCommand(kScriptTextSize - 3, 'c');
  StrCopyBounded(full, longCommand.c_str(), sizeof(full));
  AppendSetupArgs(full, " /argument");
  EXPECT_EQ(StrLen(full), kScriptTextSize - 1u);  // cut at the buffer, never past it
}

// With the slash flag set, a "/" ends an unquoted program name even inside a path, so
// "C:/dir/setup.exe /s" splits after "C:". A quoted name keeps everything after its closing quote,
// leading blank included, and a name with no closing quote takes the whole rest of the line.
TEST(FollowUpTest, ProgramAndParameters) {
  struct Case {
    const char* command;
    bool slash;
    const char* program;
    const char* parameters;
  } cases[] = {
      {"setup.exe /S /X", true, "setup.exe", "/S /X"},
      {"\"C:\\Program Files\\App\\setup.exe\" -q", true, "C:\\Program Files\\App\\setup.exe", " -q"},
      {"setup.exe/S", true, "setup.exe", "/S"},
      {"C:/dir/setup.exe /s", true, "C:", "/dir/setup.exe /s"},  // the Windows rule, as written
      {"C:/dir/setup.exe /s", false, "C:/dir/setup.exe", "/s"},  // Linux: "/" is a separator
      {"\"no closing quote /s", true, "no closing quote /s", ""},
      {"setup", true, "setup", ""},
      {"", true, "", ""},
  };
  for (const Case& c : cases) {
    char program[kScriptTextSize], parameters[kScriptTextSize];
    SplitProgram(c.command, c.slash, program, parameters);
    EXPECT_STREQ(program, c.program) << c.command;
    EXPECT_STREQ(parameters, c.parameters) << c.command;
  }
}

// ShortcutTarget looks at the file system, so the test works inside a fresh temporary folder
// holding empty app.exe and "my dir\tool.exe". A field whose candidate target does not exist, like
// "missing.exe -x", is kept whole as the target.
TEST(FollowUpTest, ShortcutTargetsAndArguments) {
  platform_test::TempDir dir;
  char saved[kNameSize];
  ASSERT_NE(OsGetCurrentDirectory(sizeof(saved), saved), 0u);
  ASSERT_TRUE(OsSetCurrentDirectory(dir.Path().c_str()));
  for (const char* name : {"app.exe", "my dir\\tool.exe"}) {
    CreatePath(name, nullptr, true);
    DiskFile file;
    ASSERT_TRUE(file.Create(name, nullptr)) << name;
    file.Close();
  }
  struct Case {
    const char* field;
    const char* target;
    const char* arguments;
  } cases[] = {
      {"\"C:\\Apps\\a b.exe\" -x", "C:\\Apps\\a b.exe", " -x"},  // the blank after the quote is kept
      {"\"unclosed", "unclosed", ""},
      {"app.exe", "app.exe", ""},
      {"app.exe --flag", "app.exe", "--flag"},
#ifdef _WIN32
      // Windows ignores blanks at the end of a name: "app.exe  " exists too, and the last split wins.
      {"app.exe   two", "app.exe  ", "two"},
#else
      {"app.exe   two", "app.exe", "two"},
#endif
      {"app.exe/opt", "app.exe", "/opt"},
      {"my dir\\tool.exe -y", "my dir\\tool.exe", "-y"},
      {"missing.exe -x", "missing.exe -x", ""},
  };
  for (const Case& c : cases) {
    char target[kScriptTextSize], arguments[kScriptTextSize];
    ShortcutTarget(c.field, target, arguments);
    EXPECT_STREQ(target, c.target) << c.field;
    EXPECT_STREQ(arguments, c.arguments) << c.field;
  }
  // Puts back the folder saved at the start, so later tests do not run inside the temporary
  // folder.
  OsSetCurrentDirectory(saved);
}

// The link name is the name field plus "." and the given extension, unless it already ends in that
// extension in any case. An empty name field takes the part of the target field after its last
// "\", arguments included.
TEST(FollowUpTest, LinkNames) {
  struct Case {
    const char* nameField;
    const char* targetField;
    const char* name;
  } cases[] = {
      {"My App", "app.exe", "My App.lnk"},
      {"Readme.txt", "", "Readme.txt.lnk"},
      {"", "sub\\app.exe", "app.exe.lnk"},
      {"Name.LNK", "", "Name.LNK"},
      {"", "app.exe -x", "app.exe -x.lnk"},  // arguments and all, as written
  };
  for (const Case& c : cases) {
    char name[kScriptTextSize];
    ShortcutLinkName(c.nameField, c.targetField, "lnk", name);
    EXPECT_STREQ(name, c.name) << c.nameField << "|" << c.targetField;
  }
}

// A temporary folder is known by its last path component beginning with "QuvSFX" in any case; a
// shorter component, or a match in a folder above, does not count.
TEST(FollowUpTest, TempFolderNames) {
  EXPECT_TRUE(IsTempFolderName("C:\\Temp\\QuvSFX3"));
  EXPECT_TRUE(IsTempFolderName("C:\\Temp\\quvsfx"));
  EXPECT_FALSE(IsTempFolderName("C:\\Temp\\QuvSF"));
  EXPECT_FALSE(IsTempFolderName("C:\\QuvSFX0\\sub"));
}

}  // namespace
