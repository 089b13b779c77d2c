// The record of how the run is going: the exit code with its precedence rule, and the switches of the
// fatal path and the write-retry question. The program keeps one in its record; the reports that show
// messages and end the run are the program's channel (ui/prompts.h), which works on this record.
#pragma once

#include "platform/base.h"
#include "platform/report.h"

struct ErrorReporter {
  int32_t exitCode;
  bool breakExits;     // a fatal UserBreak ends the process; Reset sets it and nothing clears it
  bool noRetryPrompt;  // a failed write gets no Retry question; Reset clears it and nothing sets it

  void Reset();
  // Keeps the most important code: 1 and 255 only over 0; 2 over 0 and 1; every other code replaces.
  void Raise(ExitCode code);
  // The start of the fatal path: false (nothing done) for a UserBreak while breaks are ignored; otherwise
  // raises the code, closes every open file and deletes unfinished output, and answers true: the caller
  // then lets the window show what happened and ends the process with `code`.
  bool BeginFatal(ExitCode code);
};
