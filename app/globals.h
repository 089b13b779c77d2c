// SfxGlobals: the single program-wide record of the module's state, all zero at process start.
#pragma once

#include "platform/base.h"
#include "script/script_passes.h"
#include "ui/prompts.h"

class TextView;

// The engine's prompts and reports work on the RunState part (CancelState, Reporter, OverwriteAll, SkipAll,
// Password, ErrorLinesShown), the script's passes on the ScriptSettings part (SilentLevel, SilentSwitch,
// UseTempFolder, KeepTempFolder, SaveDestination, InfoText, LicenseText, ScriptPath) and on RunState.
struct SfxGlobals : RunState, ScriptSettings {
  // Program flow.
  char ModulePath[kNameSize];
  char SetupArgs[kNameSize];
  char* CommentText;
  int32_t CommentLength;
  void* InstanceHandle;
  void* IconHandle;
  void* BitmapHandle;
  int32_t Finished;
  int32_t FatalStop;
  // Window state.
  void* MainWindow;
  void* MessageOwner;
  bool Extracting;
  TextView* StartTextView;
  TextView* LicenseTextView;
  bool LogStarted;
};

extern SfxGlobals Sfx;
