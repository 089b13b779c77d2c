// The installer script's passes, through a recording view and system side: which command acts in which
// pass, the Silent and Overwrite rules, Path resolution and the remembered destination, the TempMode folder
// and question forms, Text and License texts. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "app/app_platform.h"
#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform_temp_dir.h"
#include "script/script_passes.h"

namespace {

// Stands in as both the view and the system side of a pass, so the tests pass it twice to
// RunScriptPass. Actions that matter in sequence go into `calls`, and caption, destination and
// choices are kept apart from them.
class RecordingScriptHost : public ScriptView, public ScriptSystem {
 public:
  // Each entry starts with its kind ("ask:", "presetup:", "setup:", "delete:", "shortcut:", "end",
  // "remove-temp"), so a test can check a whole run's order against one vector.
  std::vector<std::string> calls;
  std::string caption, destination;
  std::vector<std::string> choices;
  // The reply AskYesNo gives; a test sets it to false to take the cancel path of TempMode.
  bool answerYes = true;
  // The base a relative Path is joined to; PathResolution empties it to show that the value is
  // then used alone.
  std::string programFiles = "C:\\Program Files";
  // Remembered destinations keyed by the name the passes derive; LoadDestination returns false for
  // a name that is not here.
  std::map<std::string, std::string> saved;

  void SetCaption(const char* text) override { caption = text; }
  void SetDestination(const char* text) override { destination = text; }
  void AddDestinationChoice(const char* text) override { choices.push_back(text); }
  // Question and title are joined by "|", so "Continue?@Setup" is expected as
  // "ask:Continue?|Setup".
  bool AskYesNo(const char* question, const char* title) override {
    calls.push_back(std::string("ask:") + question + "|" + title);
    return answerYes;
  }
  void EndStartWindow() override { calls.push_back("end"); }
  void ProgramFilesFolder(char* output, size_t size) override { StrCopyBounded(output, programFiles.c_str(), size); }
  bool LoadDestination(const char* name, char* output, size_t size) override {
    auto it = saved.find(name);
    if (it == saved.end()) return false;
    StrCopyBounded(output, it->second.c_str(), size);
    return true;
  }
  void StoreDestination(const char* name, const char* folder) override { saved[name] = folder; }
  void RunProgram(char* command, bool presetup) override {
    calls.push_back(std::string(presetup ? "presetup:" : "setup:") + command);
  }
  void DeleteMatching(const char* mask) override { calls.push_back(std::string("delete:") + mask); }
  void RemoveTempFolder() override { calls.push_back("remove-temp"); }
  // The six fields are joined by "|" with none after the last. "D, app.exe, Sub, Desc, Name,
  // icon.ico" is recorded as "shortcut:D|app.exe|Sub|Desc|Name|icon.ico", showing the blanks after
  // each comma are gone.
  void MakeShortcut(const char* const fields[6]) override {
    std::string c = "shortcut:";
    for (int i = 0; i < 6; i++) c += std::string(fields[i]) + (i < 5 ? "|" : "");
    calls.push_back(c);
  }
};

// One host, settings and run state serve every pass of a test, so what an earlier pass stores in
// settings is seen by the later ones.
class ScriptPassTest : public ::testing::Test {
 protected:
  // InfoText and LicenseText are the two texts the passes allocate into settings; each test leaves
  // them to be freed here.
  void TearDown() override {
    MemFree(settings.InfoText);
    MemFree(settings.LicenseText);
  }
  void Run(const char* script, ScriptPass pass) { RunScriptPass(&host, host, script, pass, settings, run); }
  // The passes in the order a run performs them.
  void RunAll(const char* script) {
    // The order matters to the expected calls. Presetup is recorded before Delete even though
    // Delete comes first in the script, because PassRunPresetup runs before PassDeleteFiles.
    for (ScriptPass p : {PassSettings, PassDialogSetup, PassShowLicense, PassRunPresetup, PassDeleteFiles,
                         PassMakeShortcuts, PassRunSetup})
      Run(script, p);
  }

  RecordingScriptHost host;
  ScriptSettings settings{};
  RunState run{};
};

// The script lists Delete, Presetup, Setup, Shortcut, but the calls come out in pass order.
// ExtSign and an unknown name record nothing in any pass.
TEST_F(ScriptPassTest, EachCommandActsInItsPassOnly) {
  RunAll(
      "Title=My setup\r\nDelete=old\\*.tmp\r\nPresetup=check.exe /q\r\nSetup=setup.exe\r\n"
      "Shortcut=D, app.exe, Sub, Desc, Name, icon.ico\r\nExtSign=anything\r\nUnknown=1\r\n");
  EXPECT_EQ(host.caption, "My setup");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"presetup:check.exe /q", "delete:old\\*.tmp",
                                                  "shortcut:D|app.exe|Sub|Desc|Name|icon.ico", "setup:setup.exe"}));
  RecordingScriptHost none;
  RunScriptPass(&none, none, nullptr, PassRunSetup, settings, run);  // no script: nothing
  EXPECT_TRUE(none.calls.empty());
}

// A bare Silent or a value that is not a number gives level 2. A nonzero level set before the pass
// is kept whatever the script says.
TEST_F(ScriptPassTest, SilentLevels) {
  struct Case {
    const char* script;
    int32_t before, after;
  } cases[] = {
      {"Silent\r\n", 0, 2},   {"Silent=1\r\n", 0, 1},      {"Silent=x\r\n", 0, 2},
      {"Silent=7\r\n", 0, 7}, {"Silent=3\r\n", 1, 1},  // after the command-line switch the script cannot change it
      {"Title=x\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    settings.SilentLevel = c.before;
    Run(c.script, PassDialogSetup);
    EXPECT_EQ(settings.SilentLevel, c.after) << c.script;
  }
}

TEST_F(ScriptPassTest, OverwriteRules) {
  struct Case {
    const char* script;
    bool overwriteAll, skipAll;
  } cases[] = {
      {"Overwrite\r\n", true, false},   {"Overwrite=1\r\n", true, false}, {"Overwrite=2\r\n", false, true},
      {"Overwrite=0\r\n", false, false}, {"Overwrite=5\r\n", true, true},  // 5 changes nothing
  };
  for (const Case& c : cases) {
    // Both flags start true, so each case shows which flags its value clears or sets. Overwrite=5
    // leaves both as they were.
    run.OverwriteAll = run.SkipAll = true;
    Run(c.script, PassRunSetup);  // "Overwrite" acts in every pass
    EXPECT_EQ(run.OverwriteAll, c.overwriteAll) << c.script;
    EXPECT_EQ(run.SkipAll, c.skipAll) << c.script;
  }
}

TEST_F(ScriptPassTest, TextCommandsJoinAndBlocksAreRead) {
  // Each Text value is joined to the previous text with "<br>". The block after a bare Text is
  // appended as it stands, line end included.
  Run("Text=A\r\nText=B\r\nText\r\n{\r\nblock line\r\n}\r\n", PassDialogSetup);
  ASSERT_NE(settings.InfoText, nullptr);
  EXPECT_STREQ(settings.InfoText, "A<br>B<br>block line\r\n");
}

TEST_F(ScriptPassTest, PathResolution) {
  struct Case {
    const char* value;
    const char* path;
  } cases[] = {
      {"D:\\Apps", "D:\\Apps"},
      {".\\Sub", "Sub"},
      {"Apps", "C:\\Program Files\\Apps"},
      {"\"C:\\Quoted\"", "C:\\Quoted"},
      {"\\Root", "\\Root"},
      {"", "C:\\Program Files\\"},
  };
  for (const Case& c : cases) {
    // Resetting the host makes destination and choices hold only this case's values. "Apps" is
    // joined to the Program Files folder with a backslash, an empty value leaves the trailing
    // backslash, and ".\Sub" loses its ".\".
    host = RecordingScriptHost();
    std::string script = std::string("Path=") + c.value + "\r\n";
    Run(script.c_str(), PassDialogSetup);
    EXPECT_STREQ(settings.ScriptPath, c.path) << c.value;
    EXPECT_EQ(host.destination, c.path) << c.value;
    EXPECT_EQ(host.choices, std::vector<std::string>{c.path}) << c.value;
  }
  host = RecordingScriptHost();
  host.programFiles = "";  // unreadable: the value alone
  Run("Path=Apps\r\n", PassDialogSetup);
  EXPECT_STREQ(settings.ScriptPath, "Apps");
}

// For Path=C:\A the remembered destination sits under "C%%A".
TEST_F(ScriptPassTest, SavedDestinationReplacesThePathAndIsStoredUnderItsName) {
  host.saved["C%%A"] = "E:\\Mine";
  const char* script = "SavePath\r\nPath=C:\\A\r\n";
  // SavePath takes effect in PassSettings, so that pass must run before PassDialogSetup reads the
  // saved value. The saved folder then becomes the destination and is added as a second choice.
  Run(script, PassSettings);
  EXPECT_TRUE(settings.SaveDestination);
  Run(script, PassDialogSetup);
  EXPECT_STREQ(settings.ScriptPath, "C:\\A");
  EXPECT_EQ(host.destination, "E:\\Mine");
  EXPECT_EQ(host.choices, (std::vector<std::string>{"C:\\A", "E:\\Mine"}));
  StoreSavedPath(host, settings, "F:\\Other");
  EXPECT_EQ(host.saved["C%%A"], "F:\\Other");
  // Without SavePath nothing is read or stored.
  RecordingScriptHost plain;
  plain.saved["C%%A"] = "E:\\Mine";
  ScriptSettings fresh{};
  RunScriptPass(&plain, plain, "Path=C:\\A\r\n", PassDialogSetup, fresh, run);
  EXPECT_EQ(plain.destination, "C:\\A");
  StoreSavedPath(plain, fresh, "F:\\Other");
  EXPECT_EQ(plain.saved["C%%A"], "E:\\Mine");
}

// In PassSettings the later of the two lines decides the level. TempMode then Silent=0 leaves 0;
// Silent=0 then TempMode leaves 2, and PassDialogSetup's Silent=0 brings it back to 0.
TEST_F(ScriptPassTest, TempModeSettingsAndSilentOrder) {
  Run("TempMode\r\nSilent=0\r\n", PassSettings);
  EXPECT_TRUE(settings.UseTempFolder);
  EXPECT_EQ(settings.SilentLevel, 0);
  // Cleared so the second script starts from zero-initialised settings.
  settings = ScriptSettings{};
  const char* script = "Silent=0\r\nTempMode\r\n";
  Run(script, PassSettings);
  EXPECT_EQ(settings.SilentLevel, 2);
  Run(script, PassDialogSetup);
  EXPECT_EQ(settings.SilentLevel, 0);
}

// The temporary folder below a scratch folder made the system's temporary folder for the test.
class TempModeTest : public ScriptPassTest {
 protected:
  // The system's temporary folder variables are pointed at the scratch folder, so TempMode's
  // folder is made inside it where the test can see it.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      // An unset variable is saved as an empty string. On non-Windows systems TearDown then unsets
      // it, so a variable that was set but empty comes back unset.
      saved_.push_back(v != nullptr ? v : "");
    }
    // AppSetEnvironment takes the engine's form of a path and hands the system its own.
    for (const char* name : kNames) AppSetEnvironment(name, scratch_.Path().c_str());
  }
  void TearDown() override {
    for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); i++) {
#ifdef _WIN32
      AppSetEnvironment(kNames[i], saved_[i].c_str());
#else
      if (saved_[i].empty())
        unsetenv(kNames[i]);
      else
        setenv(kNames[i], saved_[i].c_str(), 1);
#endif
    }
    // Variables are restored before the base class frees the texts.
    ScriptPassTest::TearDown();
  }
#ifdef _WIN32
  static constexpr const char* kNames[] = {"TMP", "TEMP"};
#else
  static constexpr const char* kNames[] = {"TMPDIR"};
#endif
  platform_test::TempDir scratch_;
  std::vector<std::string> saved_;
};

TEST_F(TempModeTest, FolderIsNewAndTheQuestionTakesItsForms) {
  // An existing QuvSFX0 (a folder) and QuvSFX1 (a file) are never taken.
  ASSERT_EQ(CreateFolder(scratch_.Path("QuvSFX0").c_str(), nullptr, 0), 0);
  DiskFile file;
  ASSERT_TRUE(file.Create(scratch_.Path("QuvSFX1").c_str(), nullptr));
  file.Close();
  struct Case {
    const char* value;
    bool silentSwitch;
    std::string asked;  // empty: no question
  } cases[] = {
      {"Continue?@Setup", false, "Continue?|Setup"},
      {"Go on\\nnow,Setup", false, "Go on\nnow|Setup"},
      {"Question@", false, "Question@|"},  // nothing after "@": fields 1 and 2
      {"", false, ""},
      {"Continue?@Setup", true, ""},  // /s: never asked
  };
  // QuvSFX0 and QuvSFX1 are already taken, so the first case gets QuvSFX2. Each case's folder
  // stays in place, so the next case gets the following number.
  int n = 2;
  for (const Case& c : cases) {
    host = RecordingScriptHost();
    settings.SilentSwitch = c.silentSwitch;
    // An empty value gives a bare "TempMode" line; any other gives "TempMode=value".
    std::string script = std::string("TempMode") + (c.value[0] ? "=" : "") + c.value + "\r\n";
    Run(script.c_str(), PassTempFolder);
    const std::string expected = scratch_.Path("QuvSFX" + std::to_string(n++));
    EXPECT_EQ(host.destination, expected) << c.value;
    EXPECT_TRUE(FileExists(expected.c_str(), nullptr)) << "made at once, so that nobody else can take it";
    std::vector<std::string> asked;
    if (!c.asked.empty()) asked.push_back("ask:" + c.asked);
    EXPECT_EQ(host.calls, asked) << c.value;
  }
  // No: the run is cancelled and the start window ended; the folder made for it goes again (it is still
  // empty), and the end of the run leaves everything else alone.
  host = RecordingScriptHost();
  // The five cases above took QuvSFX2 to QuvSFX6, so this refusal is made QuvSFX7 and then removes
  // it again.
  host.answerYes = false;
  settings.SilentSwitch = false;
  Run("TempMode=Continue?\r\n", PassTempFolder);
  EXPECT_EQ(host.destination, scratch_.Path("QuvSFX" + std::to_string(n)));
  EXPECT_FALSE(FileExists(host.destination.c_str(), nullptr));
  EXPECT_TRUE(settings.KeepTempFolder);
  EXPECT_EQ(run.CancelState, 1);
  EXPECT_EQ(host.calls.back(), "end");
}

// The caption comes from License's value and the text from its block. The second License has no
// value, so it keeps the caption and only replaces the text.
TEST_F(ScriptPassTest, LicenseCaptionAndText) {
  Run("License=Terms\r\n{\r\nfirst\r\n}\r\nLicense\r\n{\r\nsecond\r\n}\r\n", PassShowLicense);
  EXPECT_EQ(host.caption, "Terms");  // the second License has no value: the caption stays
  ASSERT_NE(settings.LicenseText, nullptr);
  EXPECT_STREQ(settings.LicenseText, "second\r\n");  // a later License replaces the text
}

}  // namespace
