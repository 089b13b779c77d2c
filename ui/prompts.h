// The engine's prompts and reports: passwords, next volumes, existing files, entry lines, error lines,
// progress, the file error reports and the fatal stop. The rules are written once here (PromptChannel)
// over the run's state; a front end (UiBackend) only shows them: the console, the Windows module, or a
// scripted one for tests.
#pragma once

#include "extract/error_reporter.h"
#include "extract/extract_reports.h"
#include "extract/run_state.h"
#include "platform/base.h"

// What a front end must provide.
class UiBackend {
 public:
  enum ReplaceChoice { Replace, ReplaceAll, Skip, SkipAll, Rename, Cancel, NotShown };
  virtual ~UiBackend() {}
  virtual void WriteLine(const char* text, bool isError) = 0;
  virtual void SetProgress(uint32_t percent) = 0;
  virtual void PumpOneMessage() = 0;
  // Shows the password prompt; true with the text (at most 127 characters) when accepted.
  virtual bool PasswordPrompt(const char* name, char* password) = 0;
  // Lets the user edit or pick the volume name (1024-byte buffer); true for OK.
  virtual bool NextVolumePrompt(char* name) = 0;
  virtual ReplaceChoice ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) = 0;
  // Edits the name (at most 79 characters); false when refused.
  virtual bool RenamePrompt(char* name) = 0;
  // The Retry/Cancel warning after a failed write; true for Retry.
  virtual bool WriteRetryPrompt(const char* text, const char* caption) = 0;
  // The run is over and the process is about to end: a front end whose display would outlive the process
  // (a terminal's progress bar) finishes it here. Windows end with the process and need nothing.
  virtual void EndRun(bool succeeded) {}
};

// The channel that the program installs for the engine (InstallReports): the rules of the prompts and
// reports over a RunState and a front end. Only ending the process is left to the program.
class PromptChannel : public ExtractReports {
 public:
  PromptChannel(RunState& state, UiBackend* backend) : state_(state), backend_(backend) {}

  UiBackend* Backend() const { return backend_; }
  // Dispatches at most one waiting event of the front end.
  void PumpOneMessage();
  // Lets the front end finish its display just before the process ends (on every road out).
  void ReportRunEnd(bool succeeded);

  // FileReports
  void Raise(ExitCode code) override { state_.Reporter.Raise(code); }
  [[noreturn]] void ReportMemoryError() override;
  [[noreturn]] void ReportReadError(const char* fileName) override;
  [[noreturn]] void ReportWriteError(const char* fileName) override;
  [[noreturn]] void ReportCloseError(const char* fileName) override;
  [[noreturn]] void ReportSeekError(const char* fileName) override;
  void ReportOpenError(const char* fileName) override;
  void ReportCreateError(const char* fileName) override;
  bool AskWriteRetry(const char* fileName) override;
  // ArchiveReports
  void Fatal(ExitCode code) override;
  void ShowErrorLineV(const char* format, va_list args) override;
  void ReportMessage(const char* text) override;
  void ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written) override;
  bool AskPassword(const char* name, char* output) override;
  int AskNextVolume(char* name) override;
  void PumpIfDue() override;
  // ExtractReports
  bool ReportExtracting(const char* name, bool skipped) override;
  char AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder) override;
  void AddErrorLineV(const char* format, va_list args) override;
  bool IsCancelled() override { return state_.CancelState != 0; }

 protected:
  // The end of a fatal stop, after every file was closed: the program shows its window until the user
  // closes it and ends the process with `code`; a test ends its process.
  [[noreturn]] virtual void EndProcess(ExitCode code) = 0;

 private:
  [[noreturn]] void Stop(ExitCode code);
  [[noreturn]] void ReportAndStop(uint32_t message, const char* fileName, ExitCode code);
  void WriteLine(const char* text, bool isError);
  void ShowErrorText(const char* format, ...);
  void AddErrorLineText(const char* format, ...);

  RunState& state_;
  UiBackend* backend_;
  bool pumpStarted_ = false;
  uint32_t pumpStartTick_ = 0;
};

// The progress in percent: done and total are shifted right by 8 bits when done exceeds 1,000,000.
uint32_t PercentDone(uint32_t done, uint32_t total);
