// The start flow over a scripted start window and a recording system side, with real archives (their
// comment is the script): what initialisation shows and asks at each silent level, the licence and the
// temporary-folder question, Install with a destination that cannot be entered or an extraction with
// errors, Cancel, and which runs end with the setup pass and which exit code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/start_flow.h"
#include "tests/unit/scratch_extract_fixture.h"
#include "ui/prompts.h"

namespace {

namespace fs = std::filesystem;

// An engine path ("\tmp\x") as the system names it.
fs::path Native(std::string path) {
  // Each backslash becomes a forward slash, so "\tmp\x" turns into "/tmp/x" and can be compared
  // with the std::filesystem paths the tests build.
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Records what the flow shows and answers its questions from a script of user actions.
class ScriptedWindow final : public StartWindow {
 public:
  std::vector<std::string> calls;
  std::deque<std::string> actions;  // "install", "cancel" or "dest:<folder>" (then install); none left: cancel
  bool licenseAnswer = true;
  bool yesNoAnswer = true;
  std::string destination, caption, infoText, installText = "Install";
  bool destinationEnabled = true, browseEnabled = true, shown = false;

  // OnInitialize runs first and may already press Install and call End, as silent level 1 does;
  // the loop below then never runs.
  int Run(StartEvents& events) override {
    events_ = &events;
    events.OnInitialize();
    // Each turn of this loop counts as the window being on screen, so a run that ends inside
    // OnInitialize leaves shown false.
    while (!ended_) {
      shown = true;
      // A press deferred by PressInstall(false) is served before any scripted action and uses
      // none, which is how TempMode starts with an empty script.
      if (pressed_) {
        pressed_ = false;
        Press(events);
        continue;
      }
      // An exhausted script acts as the Cancel button; the loop stops only once the flow calls
      // End.
      if (actions.empty()) {
        events.OnCancel();
        continue;
      }
      std::string action = actions.front();
      actions.pop_front();
      // "dest:/a/b" stores "/a/b" (substr(5) drops the five-character prefix) and continues as a
      // press, so calls records "user:install".
      if (action.rfind("dest:", 0) == 0) destination = action.substr(5), action = "install";
      calls.push_back("user:" + action);
      if (action == "install") Press(events);
      else events.OnCancel();
    }
    events_ = nullptr;
    return result_;
  }
  // Stops the loop after the current turn; Run returns this result, which the flow's own exit code
  // need not match.
  void End(int result) override {
    calls.push_back("end:" + std::to_string(result));
    ended_ = true;
    result_ = result;
  }
  // With now set, the press happens synchronously inside the caller, such as OnInitialize;
  // otherwise it waits for the next loop turn.
  void PressInstall(bool now) override {
    calls.push_back(now ? "press-now" : "press-later");
    if (now) Press(*events_);
    else pressed_ = true;
  }
  void* NativeHandle() override { return nullptr; }
  void UseImages(void*, void*) override {}
  void SetCaption(const char* text) override { caption = text; }
  void ShowInfoText(const char* text) override { infoText = text; }
  void ClearText() override { calls.push_back("clear"); }
  void SetDestination(const char* text) override { destination = text; }
  void AddDestinationChoice(const char*) override {}
  void GetDestination(char* output, size_t size) override { StrCopyBounded(output, destination.c_str(), size); }
  void EnableDestination(bool enable) override { destinationEnabled = enable; }
  void EnableBrowse(bool enable) override { browseEnabled = enable; }
  void EnableInstall(bool) override {}
  void SetInstallText(const char* text) override { installText = text; }
  void ShowWarning(const char* text, const char* title) override {
    calls.push_back(std::string("warning:") + title + "|" + text);
  }
  bool AskYesNo(const char* question, const char* title) override {
    calls.push_back(std::string("ask:") + question + "|" + title);
    return yesNoAnswer;
  }
  bool AskLicense(const char* title, const char* text) override {
    // A null title is logged as "(own)" so the entry still starts with "license:" and prefix
    // checks find it.
    calls.push_back(std::string("license:") + (title != nullptr ? title : "(own)") + "|" + text);
    return licenseAnswer;
  }
  void WaitUntilClosed(bool, const int32_t*) override {}

  // The destination's state the first time Install was pressed (Install disables it).
  bool destinationEnabledAtInstall = false;
  // Only the first press records the destination state; a later press, for instance on Close,
  // leaves the recorded value alone.
  void Press(StartEvents& events) {
    if (!installed_) destinationEnabledAtInstall = destinationEnabled;
    installed_ = true;
    events.OnInstall();
  }

  // rfind with position 0 matches only at the start, so this is a prefix test over every recorded
  // call.
  bool Called(const std::string& prefix) const {
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  StartEvents* events_ = nullptr;
  bool ended_ = false, pressed_ = false, installed_ = false;
  int result_ = -1;
};

// The follow-up actions as calls, and destinations kept in memory.
class RecordingSystem final : public ScriptSystem {
 public:
  std::vector<std::string> calls;
  void ProgramFilesFolder(char* output, size_t size) override { StrCopyBounded(output, "\\opt", size); }
  // Reporting no stored destination makes every run start from the script's path or the default.
  bool LoadDestination(const char*, char*, size_t) override { return false; }
  void StoreDestination(const char* name, const char* folder) override {
    calls.push_back(std::string("store:") + name + "=" + folder);
  }
  // Separate prefixes let the tests check that the presetup pass comes before the deletes and the
  // setup pass comes last.
  void RunProgram(char* command, bool presetup) override {
    calls.push_back(std::string(presetup ? "presetup:" : "setup:") + command);
  }
  void DeleteMatching(const char* mask) override { calls.push_back(std::string("delete:") + mask); }
  // Only the second field is recorded; "Shortcut=D, app.txt" is logged as "shortcut:app.txt".
  void MakeShortcut(const char* const fields[6]) override { calls.push_back(std::string("shortcut:") + fields[1]); }
  void RemoveTempFolder() override { calls.push_back("remove-temp"); }
};

class StartFlowTest : public ScratchExtractTest {
 protected:
  // The channel becomes the extraction report sink for the test; the previous sink is kept so
  // TearDown can put it back.
  void SetUp() override {
    ScratchExtractTest::SetUp();
    channel_.reset(new Channel(state, &ui));
    previous_ = InstalledReports();
    InstallReports(channel_.get());
  }
  void TearDown() override {
    InstallReports(previous_);
    // Releases the info and licence texts held in state before the scratch folders are removed.
    MemFree(state.InfoText);
    MemFree(state.LicenseText);
    ScratchExtractTest::TearDown();
  }

  // Writes an archive with `script` as its comment (none when empty) and `entries` beside the destination.
  void MakeArchive(const std::string& script, std::vector<quvw::Entry> entries = {File("app.txt", "payload")},
                   bool badCrc = false) {
    quvw::ArchiveOptions options;
    if (!script.empty()) {
      options.hasComment = true;
      // The comment carries no terminator; the flow reads the script from these raw bytes.
      options.comment.assign(script.begin(), script.end());
    }
    quvw::ArchiveWriter writer(options);
    for (quvw::Entry& e : entries) {
      // Every entry gets a bad data CRC, so extraction reports errors while the files are still
      // written.
      if (badCrc) e.faults.badDataCrc = true;
      writer.Add(e);
    }
    std::string path = (root_ / "setup.quv").string();
    writer.WriteFiles(path);
    // The flow reads the archive through ModulePath, so pointing it here makes the written archive
    // the program's own.
    StrCopyBounded(state.ModulePath, path.c_str(), sizeof(state.ModulePath));
  }
  ExitCode Run() { return RunStart(state, window, system); }

  class Channel final : public PromptChannel {
   public:
    Channel(RunState& s, UiBackend* b) : PromptChannel(s, b) {}

   protected:
    // exit ends the whole test binary with that code, so a test that reaches this stops every
    // later test.
    [[noreturn]] void EndProcess(ExitCode code) override { exit(code); }
  };

  FlowState state{};
  ScriptedWindow window;
  RecordingSystem system;
  std::unique_ptr<Channel> channel_;
  ExtractReports* previous_ = nullptr;
};

TEST_F(StartFlowTest, WithoutScriptTheDefaultTextIsShownAndInstallExtractsIntoTheCurrentFolder) {
  MakeArchive("");
  window.actions = {"install"};
  // The window ends with 1 while RunStart returns Success; the exit code comes from the flow.
  EXPECT_EQ(Run(), Success);
  EXPECT_NE(window.infoText.find("Press <b>Install</b> button"), std::string::npos);
  // With no Path line, the destination shown is the current folder.
  EXPECT_EQ(Native(window.destination), fs::current_path());
  EXPECT_EQ(ReadFile(dest_ / "app.txt"), "payload");
  EXPECT_FALSE(window.Called("license:"));
  EXPECT_EQ(window.calls.back(), "end:1");
}

TEST_F(StartFlowTest, ScriptDrivesTheWindowAndThePassesRunAroundTheExtraction) {
  MakeArchive(
      "Title=Demo\r\nText=Hello\r\nText\r\n{\r\nWorld\r\n}\r\nPath=.\\sub\r\nSavePath\r\nPresetup=pre.exe\r\n"
      "Delete=*.old\r\nShortcut=D, app.txt\r\nSetup=setup.exe /q\r\n");
  window.actions = {"install"};
  EXPECT_EQ(Run(), Success);
  EXPECT_EQ(window.caption, "Demo");
  // A Text line and a following Text block are joined with "<br>", and the block keeps its
  // trailing CRLF.
  EXPECT_EQ(window.infoText, "Hello<br>World\r\n");
  EXPECT_EQ(ReadFile(dest_ / "sub" / "app.txt"), "payload");
  // Presetup and deletes before the extraction, the shortcut after it, the setup pass once the window ended.
  std::vector<std::string> expected = {"store:sub=sub", "presetup:pre.exe", "delete:*.old", "shortcut:app.txt",
                                       "setup:setup.exe /q"};
  // With Path=.\sub and SavePath, the destination is stored under the name "sub" before anything
  // else runs.
  EXPECT_EQ(system.calls, expected);
  // A null CommentText shows that the flow released the script text before returning.
  EXPECT_EQ(state.CommentText, nullptr);  // freed at the end
}

TEST_F(StartFlowTest, SilentLevels) {
  struct Case {
    const char* script;
    bool silentSwitch;
    const char* press;
    bool infoShown, licenseAsked, destinationEnabled;
  } cases[] = {
      {"Silent=1\r\nLicense\r\n{\r\nTerms\r\n}\r\n", false, "press-now", false, false, true},
      {"License\r\n{\r\nTerms\r\n}\r\n", true, "press-now", false, false, true},
      {"Silent\r\nText=Info\r\nLicense\r\n{\r\nTerms\r\n}\r\n", false, "press-later", false, true, false},
      {"Silent=3\r\n", false, "press-later", false, false, true},
      {"Text=Info\r\n", false, nullptr, true, false, true},
  };
  // In each case the first five fields give the script and the switch, and the rest are the
  // expected press, info, licence and destination state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // TearDown and SetUp give each case fresh scratch folders, and the objects below are reset so
    // no calls or answers carry over.
    TearDown();
    SetUp();
    state = FlowState{};
    window = ScriptedWindow{};
    system = RecordingSystem{};
    window.actions = {"install"};
    // The command-line switch sets level 1 directly; the row expects the same result as a script
    // with "Silent=1".
    if (c.silentSwitch) state.SilentLevel = 1, state.SilentSwitch = true;
    MakeArchive(c.script);
    EXPECT_EQ(Run(), Success);
    if (c.press != nullptr) {
      EXPECT_TRUE(window.Called(c.press));
    } else {
      EXPECT_FALSE(window.Called("press-"));
    }
    // An empty infoText means ShowInfoText was never called, because the window starts with no
    // text.
    EXPECT_EQ(!window.infoText.empty(), c.infoShown);
    EXPECT_EQ(window.Called("license:"), c.licenseAsked);
    // In the third row a bare "Silent" asks for the licence, yet the destination was disabled when
    // Install was pressed.
    EXPECT_EQ(window.destinationEnabledAtInstall, c.destinationEnabled);
    // Level 1 runs to its end inside the initialisation: the window is never shown.
    if (c.press != nullptr && std::string(c.press) == "press-now") {
      EXPECT_FALSE(window.shown);
    }
    EXPECT_EQ(ReadFile(dest_ / "app.txt"), "payload");
  }
}

TEST_F(StartFlowTest, DeclinedLicenceExtractsNothingAndExitsWithUserBreak) {
  MakeArchive("License=Terms of use\r\n{\r\nAll yours.\r\n}\r\nSetup=setup.exe\r\n");
  window.licenseAnswer = false;
  window.actions = {"install"};
  // A declined licence ends the run with UserBreak even though an "install" action was scripted.
  EXPECT_EQ(Run(), UserBreak);
  EXPECT_TRUE(window.Called("license:Terms of use|All yours.\r\n"));
  EXPECT_FALSE(fs::exists(dest_ / "app.txt"));
  EXPECT_TRUE(system.calls.empty());  // no setup pass after a cancelled run
}

TEST_F(StartFlowTest, TempModeQuestion) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    TearDown();
    SetUp();
    state = FlowState{};
    window = ScriptedWindow{};
    system = RecordingSystem{};
    window.yesNoAnswer = yes;
    // The text before '@' is the question and the text after it the title, giving "ask:Install
    // now?|Demo".
    MakeArchive("TempMode=Install now?@Demo\r\nSetup=setup.exe\r\n");
    ExitCode code = Run();
    EXPECT_TRUE(window.Called("ask:Install now?|Demo"));
    // TempMode locks the destination and Browse whatever the answer.
    EXPECT_FALSE(window.browseEnabled);
    EXPECT_FALSE(window.destinationEnabled);
    // The destination is a new private folder below the temporary folder.
    EXPECT_NE(window.destination.find("QuvSFX"), std::string::npos);
    if (yes) {
      EXPECT_EQ(code, Success);
      EXPECT_TRUE(window.Called("press-later"));  // TempMode makes the run start by itself
      EXPECT_EQ(ReadFile(Native(window.destination) / "app.txt"), "payload");
      std::vector<std::string> expected = {"setup:setup.exe", "remove-temp"};
      EXPECT_EQ(system.calls, expected);
    } else {
      EXPECT_EQ(code, UserBreak);
      EXPECT_TRUE(state.KeepTempFolder);
      // remove-temp is called on both answers; KeepTempFolder being set is what keeps the folder
      // after a "no".
      std::vector<std::string> expected = {"remove-temp"};  // which keeps the folder: KeepTempFolder is set
      EXPECT_EQ(system.calls, expected);
    }
    std::error_code ec;
    // The temporary folder is outside the scratch tree, so it is removed here; the error_code
    // overload avoids a throw if it is already gone.
    fs::remove_all(Native(window.destination), ec);
  }
}

TEST_F(StartFlowTest, DestinationThatCannotBeEnteredEndsTheRunWithAWarning) {
  MakeArchive("Setup=setup.exe\r\n");
  // A regular file used as a path component makes "file/sub" impossible to create or enter.
  std::ofstream(root_ / "file") << "x";
  window.actions = {"dest:" + (root_ / "file" / "sub").string()};
  EXPECT_EQ(Run(), Warning);
  // The warning text is the quoted folder, a newline, then "folder is not accessible", with the
  // title "Error".
  EXPECT_TRUE(window.Called("warning:Error|\"" + (root_ / "file" / "sub").string() + "\"\nfolder is not accessible"));
  EXPECT_TRUE(system.calls.empty());
}

TEST_F(StartFlowTest, ErrorsDuringExtractionLeaveTheWindowOpenWithClose) {
  MakeArchive("Setup=setup.exe\r\n", {File("app.txt", "payload")}, true);
  // The first press extracts with errors and relabels the button as Close; the second press ends
  // the window.
  window.actions = {"install", "install"};
  EXPECT_EQ(Run(), CrcError);
  EXPECT_EQ(window.installText, "Close");
  EXPECT_TRUE(window.Called("warning:Error|Some installation files are corrupt."));
  // The second press of the button, now "Close", ended the window; no setup after errors.
  EXPECT_EQ(window.calls.back(), "end:1");
  EXPECT_TRUE(system.calls.empty());
}

TEST_F(StartFlowTest, CancelBeforeInstallEndsWithUserBreak) {
  MakeArchive("Setup=setup.exe\r\n");
  window.actions = {"cancel"};
  EXPECT_EQ(Run(), UserBreak);
  EXPECT_FALSE(fs::exists(dest_ / "app.txt"));
  // Cancel before Install runs neither the presetup nor the setup pass.
  EXPECT_TRUE(system.calls.empty());
  EXPECT_EQ(state.CancelState, 2);
}

}  // namespace
