// SfxGlobals: the single program-wide record of the module's state, all zero at process start.
#pragma once

#include "extract/error_reporter.h"
#include "platform/base.h"

class TextView;

struct SfxGlobals {
  // Program flow.
  char ModulePath[kNameSize];
  char SetupArgs[kNameSize];
  char* CommentText;
  int32_t CommentLength;
  void* InstanceHandle;
  void* IconHandle;
  void* BitmapHandle;
  bool SilentSwitch;
  int32_t CancelState;  // 0 running, 1 the user asked to stop, 2 closing
  int32_t Finished;
  int32_t FatalStop;
  // Error reporting.
  ErrorReporter Reporter;
  // Script settings.
  int32_t SilentLevel;
  bool UseTempFolder;
  bool KeepTempFolder;
  bool SaveDestination;
  bool OverwriteAll;
  bool SkipAll;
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
  // Engine prompts.
  char Password[kPasswordSize];
  int32_t ErrorLinesShown;
};

extern SfxGlobals Sfx;

// Called after every block of packed data read or unpacked data written and every 128 headers of a block
// search: after a 100 ms grace period it stops the run on a cancel or dispatches one window message.
void PumpIfDue();
