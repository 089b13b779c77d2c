/*
 * Drives the start window through its three events and then ends the run. OnInitialize reads the
 * module's own archive comment as the script and runs the settings, dialog-setup, licence and
 * temp-folder passes. OnInstall enters the chosen folder and runs pre-setup, deletion, extraction
 * and shortcuts. RunStart follows the window with the setup pass and the cleanup. The shared
 * FlowState carries everything between these steps: the passes fill its settings, and its
 * CancelState, ErrorLinesShown, Finished and FatalStop fields decide each later step.
 */
#include "app/start_flow.h"

#include "app/flow.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/os.h"
#include "script/script_reader.h"

namespace {

// The licence window's view for its pass: the "License" value becomes its caption.
class LicenseView final : public ScriptView {
 public:
  // Only the caption is kept: the licence pass's other requests do nothing, and every question is
  // answered no.
  void SetCaption(const char* text) override { StrCopyBounded(caption, text, sizeof(caption)); }
  void SetDestination(const char*) override {}
  void AddDestinationChoice(const char*) override {}
  bool AskYesNo(const char*, const char*) override { return false; }
  void EndStartWindow() override {}

  char caption[kScriptTextSize] = {};
};

}  // namespace

StartFlow::StartFlow(FlowState& state, StartWindow& window, ScriptSystem& system)
    : state_(state), window_(window), system_(system), view_(window) {}

void StartFlow::RunPass(ScriptPass pass) { RunScriptPass(&view_, system_, state_.CommentText, pass, state_, state_); }

bool StartFlow::AskLicense() {
  LicenseView license;
  RunScriptPass(&license, system_, state_.CommentText, PassShowLicense, state_, state_);
  if (state_.LicenseText == nullptr) return true;  // without a licence text there is nothing to accept
  // An empty caption is passed as null, and the licence text is freed whatever the answer.
  bool accepted = window_.AskLicense(license.caption[0] != 0 ? license.caption : nullptr, state_.LicenseText);
  MemFree(state_.LicenseText);
  state_.LicenseText = nullptr;
  return accepted;
}

void StartFlow::OnInitialize() {
  state_.MainWindow = window_.NativeHandle();
  char folder[kNameSize];
  // The length minus one is compared as unsigned, so a result of 0 (failure) wraps to a huge value
  // and is rejected, as is any length that does not fit the buffer.
  if (OsGetCurrentDirectory(sizeof(folder), folder) - 1 < sizeof(folder) - 1) window_.SetDestination(folder);

  // Cleared before the comment is read, so that a line shown while reading or by the settings pass
  // keeps the text area below.
  state_.LogStarted = false;
  ReadArchiveComment(state_.ModulePath, state_.Reporter, &state_.CommentText, &state_.CommentLength);
  if (state_.CommentLength > 0) RunPass(PassSettings);

  // The default information text, unless a line (a damaged archive) took the text area already.
  if (!state_.LogStarted) {
    // Six texts of at most 255 characters, each with a leading blank, need 6 × 256 bytes plus the
    // terminator, which fits 6 × 257.
    char text[6 * 257];
    text[0] = 0;
    for (uint32_t id = MsgDefaultInfo1; id < MsgDefaultInfo1 + 6; id++) {
      StrCat(text, " ");
      StrCat(text, LoadText(id));  // at most 255 characters each
    }
    if (state_.SilentLevel == 0) window_.ShowInfoText(text);
  }

  if (state_.CommentLength > 0) {
    RunPass(PassDialogSetup);
    if (state_.InfoText != nullptr) {
      if (state_.SilentLevel == 0) window_.ShowInfoText(state_.InfoText);
      MemFree(state_.InfoText);
      state_.InfoText = nullptr;
    }
    // Level 1 skips the licence. A refused licence ends the window as cancelled before the
    // temporary-folder pass runs.
    if (state_.SilentLevel != 1 && !AskLicense()) {
      state_.CancelState = 1;
      window_.End(1);
      return;
    }
    RunPass(PassTempFolder);
  }

  if (state_.SilentLevel == 2) window_.EnableDestination(false);
  if (state_.UseTempFolder) {
    window_.EnableBrowse(false);
    window_.EnableDestination(false);
  }
  // A silent run presses Install itself unless it was cancelled; the argument is true only at
  // level 1.
  if (state_.SilentLevel != 0 && state_.CancelState == 0) window_.PressInstall(state_.SilentLevel == 1);
  if (state_.FatalStop) window_.SetInstallText(LoadText(MsgClose));
}

void StartFlow::OnInstall() {
  char destination[kNameSize];
  window_.GetDestination(destination, sizeof(destination));
  // A press after the run finished (the button reads Close) only ends the window. After a fatal
  // stop it also sets CancelState to 2.
  if (state_.Finished) {
    if (state_.FatalStop) state_.CancelState = 2;
    window_.End(1);
    return;
  }
  // Error lines already shown are kept so they can still be read.
  if (state_.ErrorLinesShown == 0) window_.ClearText();

  CreatePath(destination, nullptr, false);
  // A folder that cannot be entered raises a warning and ends the window with 0. Because
  // ErrorLinesShown is then above zero, RunStart skips the setup pass.
  if (!OsSetCurrentDirectory(destination)) {
    char text[kNameSize + 300];
    FormatText(text, "\"%s\"\n%s", destination, LoadText(MsgFolderNotAccessible));
    state_.Reporter.Raise(Warning);
    window_.ShowWarning(text, LoadText(MsgError));
    state_.ErrorLinesShown++;
    window_.End(0);
    return;
  }
  StoreSavedPath(system_, state_, destination);
  state_.Extracting = true;
  window_.EnableBrowse(false);
  window_.EnableDestination(false);
  window_.EnableInstall(false);

  RunPass(PassRunPresetup);
  RunPass(PassDeleteFiles);
  RunExtraction(state_.ModulePath, state_.Reporter);
  RunPass(PassMakeShortcuts);

  window_.EnableInstall(true);
  state_.Extracting = false;
  // After any error line the window stays open with Close. The message follows the exit code:
  // CreateError, CrcError, or anything else.
  if (state_.ErrorLinesShown > 0) {
    state_.Finished = 1;
    window_.SetInstallText(LoadText(MsgClose));
    int32_t code = state_.Reporter.exitCode;
    uint32_t message = code == CreateError ? MsgFilesNotCreated : code == CrcError ? MsgFilesCorrupt : MsgErrorsEncountered;
    window_.ShowWarning(LoadText(message), LoadText(MsgError));
    return;
  }
  window_.End(1);
}

void StartFlow::OnCancel() {
  // During extraction a press only requests a stop. The window ends at once only when nothing is
  // extracting or no error line has been shown.
  if (state_.Extracting) state_.CancelState = 1;
  if (!state_.Extracting || state_.ErrorLinesShown == 0) {
    state_.CancelState = 2;
    window_.End(0);
  }
}

ExitCode RunStart(FlowState& state, StartWindow& window, ScriptSystem& system) {
  StartFlow flow(state, window, system);
  window.Run(flow);
  state.MainWindow = nullptr;
  if (state.CancelState == 0 && state.ErrorLinesShown == 0)
    RunScriptPass(nullptr, system, state.CommentText, PassRunSetup, state, state);
  if (state.UseTempFolder) system.RemoveTempFolder();
  MemFill(state.Password, 0, sizeof(state.Password));
  if (state.CommentLength > 0) MemFree(state.CommentText);
  state.CommentText = nullptr;
  if (state.Reporter.exitCode == Success && state.CancelState != 0) state.Reporter.Raise(UserBreak);
  state.CancelState = 2;
  return static_cast<ExitCode>(state.Reporter.exitCode);
}

void FinishAfterFatal(FlowState& state, StartWindow* window, ScriptSystem* system) {
  state.Finished = 1;
  // The button now reads "Close" and must be usable: it was disabled when the extraction began.
  if (window != nullptr) {
    window->SetInstallText(LoadText(MsgClose));
    window->EnableInstall(true);
  }
  state.Extracting = false;
  state.FatalStop = 1;
  // The first argument is true when neither a script nor a log line has given the window anything
  // to show.
  if (window != nullptr) window->WaitUntilClosed(state.CommentLength == 0 && !state.LogStarted, &state.CancelState);
  if (state.UseTempFolder && system != nullptr) system->RemoveTempFolder();
}
