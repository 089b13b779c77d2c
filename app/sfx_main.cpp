// The main routine and the program-wide record: the module's road from start to exit code.
#include "app/app_platform.h"
#include "app/flow.h"
#include "app/globals.h"
#include "app/sfx_main.h"
#include "archive/archive_reader.h"
#include "platform/paths.h"
#include "platform/translation.h"
#include "script/script_system.h"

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
StartWindow* gWindow = nullptr;
PlatformScriptSystem* gSystem = nullptr;

}  // namespace

void FinishAndWait() {
  FinishAfterFatal(Sfx, gWindow, gSystem);
  if (gChannel != nullptr) gChannel->ReportRunEnd(false);
}

// The objects of the run live in this frame: the routine never returns (the process ends in it), and the
// Windows module has no C runtime that would destroy function-level statics at exit.
void SfxMain(UiBackend& frontEnd, StartWindow& window) {
  AppChannel channel(Sfx, &frontEnd);
  gChannel = &channel;
  InstallReports(&channel);

  InitCharStep();
  if (ParseCommandLine(AppCommandLine(), Sfx.SetupArgs, sizeof(Sfx.SetupArgs))) {
    Sfx.SilentLevel = 1;
    Sfx.SilentSwitch = true;
  }
  AppModulePath(Sfx.ModulePath, sizeof(Sfx.ModulePath));
  AppSetEnvironment("sfxname", Sfx.ModulePath);
  AppLoadResources(&Sfx.InstanceHandle, &Sfx.IconHandle, &Sfx.BitmapHandle);
  window.UseImages(Sfx.IconHandle, Sfx.BitmapHandle);

  // The translation block between the module and its archive, for every text from here on and for every
  // window. Its search ends where the archive begins (the archive's signature without its final zero byte).
  MessageTable messages;
  byte archiveSignature[kMarkerSize];
  MakeArchiveMarker(archiveSignature);
  LoadMessages(messages, Sfx.ModulePath, archiveSignature, kMarkerSize - 1);
  UseMessageTable(&messages);

  PlatformScriptSystem system(Sfx.SetupArgs, Sfx, &Sfx.MainWindow);
  gSystem = &system;
  gWindow = &window;
  ExitCode code = RunStart(Sfx, window, system);
  gWindow = nullptr;
  AppReleaseResources(Sfx.IconHandle, Sfx.BitmapHandle);
  channel.ReportRunEnd(code == Success);
  AppExit(code);
}
