// The program-wide record of how the run is going: the exit code with its precedence rule, the fatal
// finish, and the fixed reports for file operations.
#pragma once

#include "platform/base.h"

enum ExitCode : int32_t {
  Success = 0,
  Warning = 1,
  FatalError = 2,
  CrcError = 3,
  WriteError = 5,
  OpenError = 6,
  MemoryError = 8,
  CreateError = 9,
  UserBreak = 255,
};

struct ErrorReporter {
  int32_t exitCode;
  bool breakExits;
  bool noRetryPrompt;

  void Reset();
  // Keeps the most important code: 1 and 255 only over 0; 2 over 0 and 1; every other code replaces.
  void Raise(ExitCode code);
  // Closes every open file (deleting unfinished output), lets the window show what happened and ends the
  // process with `code`. Returns only for UserBreak when breakExits is false.
  void Fatal(ExitCode code);
  bool AskWriteRetry(const char* fileName);
};

[[noreturn]] void ReportMemoryError();
[[noreturn]] void ReportReadError(const char* fileName);
[[noreturn]] void ReportWriteError(const char* fileName);
[[noreturn]] void ReportCloseError(const char* fileName);
[[noreturn]] void ReportSeekError(const char* fileName);
void ReportOpenError(const char* fileName);
void ReportCreateError(const char* fileName);
