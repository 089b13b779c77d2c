// The start of a run, written once for every front end: what the start window does when it is created,
// when Install and Cancel are pressed, and how the run ends (the setup pass, the temporary folder, the exit
// code), over a StartWindow that only shows and asks.
#pragma once

#include "extract/run_state.h"
#include "platform/base.h"
#include "script/script_passes.h"
#include "ui/start_window.h"

// The state the flow works on. The program's record extends it, keeping the names; a test builds its own.
struct FlowState : RunState, ScriptSettings {
  char ModulePath[kNameSize];  // the module, which is also the archive
  char SetupArgs[kNameSize];   // the module's own arguments, handed on to the programs it starts
  char* CommentText;           // the installer script; null while there is none
  int32_t CommentLength;
  int32_t Finished;   // the run is over: Install reads "Close"
  int32_t FatalStop;  // the run was ended by a fatal error
  void* MainWindow;   // the start window's platform handle while it exists
  bool Extracting;
};

class StartFlow final : public StartEvents {
 public:
  StartFlow(FlowState& state, StartWindow& window, ScriptSystem& system);

  void OnInitialize() override;
  void OnInstall() override;
  void OnCancel() override;

 private:
  // The script's view of the start window.
  class WindowView final : public ScriptView {
   public:
    explicit WindowView(StartWindow& window) : window_(window) {}
    void SetCaption(const char* text) override { window_.SetCaption(text); }
    void SetDestination(const char* text) override { window_.SetDestination(text); }
    void AddDestinationChoice(const char* text) override { window_.AddDestinationChoice(text); }
    bool AskYesNo(const char* question, const char* caption) override { return window_.AskYesNo(question, caption); }
    void EndStartWindow() override { window_.End(1); }

   private:
    StartWindow& window_;
  };

  // Reads the licence from the script; true when there is none or the user accepted it.
  bool AskLicense();
  void RunPass(ScriptPass pass);

  FlowState& state_;
  StartWindow& window_;
  ScriptSystem& system_;
  WindowView view_;
};

// Runs the start window and what follows it: the setup pass (when the run was neither cancelled nor
// reported errors), the temporary folder's removal, the password wiped and the script freed. Returns the
// exit code (a cancelled run that recorded no error gives UserBreak).
ExitCode RunStart(FlowState& state, StartWindow& window, ScriptSystem& system);
// The end of a fatal stop: the run is marked finished, the start window (`window`, null when it is not
// running) is shown with what happened until the user closes it, and the temporary folder is removed.
void FinishAfterFatal(FlowState& state, StartWindow* window, ScriptSystem* system);
