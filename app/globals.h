// SfxGlobals: the single program-wide record of the module's state, all zero at process start.
#pragma once

#include "platform/base.h"
#include "ui/prompts.h"

class TextView;

// The engine's prompts and reports work on the RunState part: CancelState, Reporter, OverwriteAll, SkipAll,
// Password and ErrorLinesShown.
struct SfxGlobals : RunState {
  // Program flow.
  char ModulePath[kNameSize];
  char SetupArgs[kNameSize];
  char* CommentText;
  int32_t CommentLength;
  void* InstanceHandle;
  void* IconHandle;
  void* BitmapHandle;
  bool SilentSwitch;
  int32_t Finished;
  int32_t FatalStop;
  // Script settings.
  int32_t SilentLevel;
  bool UseTempFolder;
  bool KeepTempFolder;
  bool SaveDestination;
  char* InfoText;
  char* LicenseText;
  char ScriptPath[kNameSize];
  // Window state.
  void* MainWindow;
  void* MessageOwner;
  bool Extracting;
  TextView* StartTextView;
  TextView* LicenseTextView;
  bool LogStarted;
};

extern SfxGlobals Sfx;
