/*
 * Keeps the run's exit code by its precedence rule and starts the fatal path on that code.
 */
#include "extract/error_reporter.h"

#include "platform/disk_file.h"

void ErrorReporter::Reset() {
  exitCode = Success;
  breakExits = true;
  noRetryPrompt = false;
}

void ErrorReporter::Raise(ExitCode code) {
  switch (code) {
    case Warning:
    case UserBreak:
      if (exitCode == Success) exitCode = code;
      break;
    case FatalError:
      // Warning then FatalError leaves FatalError; CrcError then FatalError keeps CrcError.
      if (exitCode == Success || exitCode == Warning) exitCode = code;
      break;
    default:
      exitCode = code;
      break;
  }
}

bool ErrorReporter::BeginFatal(ExitCode code) {
  // An ignored break leaves the code and the open files as they were.
  if (code == UserBreak && !breakExits) return false;
  Raise(code);
  DiskFile::CloseAll();
  return true;
}
