// SfxGlobals: the single program-wide record of the module's state, all zero at process start.
#pragma once

#include "app/start_flow.h"
#include "platform/base.h"

class TextView;

// The engine's prompts and reports work on the RunState part (CancelState, Reporter, OverwriteAll, SkipAll,
// Password, ErrorLinesShown, LogStarted), the script's passes on the ScriptSettings part (SilentLevel,
// SilentSwitch, UseTempFolder, KeepTempFolder, SaveDestination, InfoText, LicenseText, ScriptPath) and on
// RunState, the start flow on all of FlowState (ModulePath, SetupArgs, CommentText, CommentLength,
// Finished, FatalStop, MainWindow, Extracting).
struct SfxGlobals : FlowState {
  void* InstanceHandle;
  void* IconHandle;
  void* BitmapHandle;
  void* MessageOwner;
  TextView* StartTextView;
  TextView* LicenseTextView;
};

extern SfxGlobals Sfx;
