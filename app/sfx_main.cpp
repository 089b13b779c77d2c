// The main routine and the program-wide record: the module's road from start to exit code.
#include "app/app_platform.h"
#include "app/flow.h"
#include "app/globals.h"
#include "app/sfx_main.h"
#include "platform/paths.h"

SfxGlobals Sfx;

namespace {

// The program's channel for the engine: the prompts and reports over the program's record and front end;
// a fatal stop shows what happened (FinishAndWait) and ends the process with its code.
class AppChannel final : public PromptChannel {
 public:
  AppChannel(RunState& state, UiBackend* backend) : PromptChannel(state, backend) {}

 protected:
  [[noreturn]] void EndProcess(ExitCode code) override {
    FinishAndWait();
    AppExit(code);
  }
};

AppChannel* gChannel = nullptr;

}  // namespace

void FinishAndWait() {
  Sfx.Finished = 1;
  Sfx.Extracting = false;
  Sfx.FatalStop = 1;
  if (gChannel != nullptr) gChannel->ReportRunEnd(false);
}

void SfxMain(UiBackend& frontEnd) {
  static AppChannel channel(Sfx, &frontEnd);
  gChannel = &channel;
  InstallReports(&channel);

  InitCharStep();
  if (ParseCommandLine(AppCommandLine(), Sfx.SetupArgs, sizeof(Sfx.SetupArgs))) {
    Sfx.SilentLevel = 1;
    Sfx.SilentSwitch = true;
  }
  AppModulePath(Sfx.ModulePath, sizeof(Sfx.ModulePath));
  AppSetEnvironment("sfxname", Sfx.ModulePath);

  // The start window is not there yet: read the script, then extract into the current folder at once.
  ReadArchiveComment(Sfx.ModulePath, Sfx.Reporter, &Sfx.CommentText, &Sfx.CommentLength);
  RunExtraction(Sfx.ModulePath, Sfx.Reporter);

  MemFill(Sfx.Password, 0, sizeof(Sfx.Password));
  if (Sfx.CommentLength > 0) MemFree(Sfx.CommentText);
  Sfx.CommentText = nullptr;
  if (Sfx.Reporter.exitCode == Success && Sfx.CancelState != 0) Sfx.Reporter.Raise(UserBreak);
  Sfx.CancelState = 2;
  channel.ReportRunEnd(Sfx.Reporter.exitCode == Success);
  AppExit(Sfx.Reporter.exitCode);
}
