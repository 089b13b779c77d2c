// The state of one run that the engine's prompts and reports (ui/) and the installer script (script/)
// work on. The program's record extends it, keeping the field names; a test builds one of its own. All zero
// at start.
#pragma once

#include "extract/error_reporter.h"
#include "platform/base.h"

struct RunState {
  int32_t CancelState;  // 0 running, 1 the user asked to stop, 2 closing
  ErrorReporter Reporter;
  bool OverwriteAll;  // set by the script or by "replace all"
  bool SkipAll;       // set by the script or by "skip all"
  char Password[kPasswordSize];  // typed once, handed to every later request of the process
  int32_t ErrorLinesShown;
  bool LogStarted;  // a line was written to the message area (the information text made room for it)
};
