// The platform layer's way up: how a disk file or an allocation tells the program that it failed. The
// layer owns this small interface; the program implements it over its error reporter and front end and
// installs it before the engine runs (archive/ and extract/ extend it with what they need to report and
// ask). A test or a fuzzer installs one of its own.
#pragma once

#include "platform/base.h"

// How a run went, most important kept (see ErrorReporter::Raise). Every layer raises these codes.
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

class FileReports {
 public:
  virtual ~FileReports() {}
  // Raises the run's exit code by the precedence rule.
  virtual void Raise(ExitCode code) = 0;
  // Each shows its message and ends the run with its code: memory 8, read 2, write 5, close 2, seek 2.
  [[noreturn]] virtual void ReportMemoryError() = 0;
  [[noreturn]] virtual void ReportReadError(const char* fileName) = 0;
  [[noreturn]] virtual void ReportWriteError(const char* fileName) = 0;
  [[noreturn]] virtual void ReportCloseError(const char* fileName) = 0;
  [[noreturn]] virtual void ReportSeekError(const char* fileName) = 0;
  // Show their message; the exit code is left to the caller.
  virtual void ReportOpenError(const char* fileName) = 0;
  virtual void ReportCreateError(const char* fileName) = 0;
  // The Retry/Cancel question after a failed write; true for Retry.
  virtual bool AskWriteRetry(const char* fileName) = 0;
};

// Installs the channel (null removes it). Without one, the reports that end the run end the process with
// their code and the others do nothing.
void SetFileReports(FileReports* reports);

// The operations by the names the engine knows them, on the installed channel.
void RaiseExitCode(ExitCode code);
[[noreturn]] void ReportMemoryError();
[[noreturn]] void ReportReadError(const char* fileName);
[[noreturn]] void ReportWriteError(const char* fileName);
[[noreturn]] void ReportCloseError(const char* fileName);
[[noreturn]] void ReportSeekError(const char* fileName);
void ReportOpenError(const char* fileName);
void ReportCreateError(const char* fileName);
bool AskWriteRetry(const char* fileName);
